// reg: add, query and delete keys and values of the registry store from scripts and tests.
//   reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]
//   reg query KEY [/v NAME | /ve]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
// Exit status 0 on success, 1 on failure (with a message on stderr).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using platform::RegKey;
using platform::RegStatus;
using platform::RegType;
using platform::RegValue;

// Returns the exit status as well as printing, so a caller can end with a single return statement;
// Fail works the same way.
int Usage() {
  std::fprintf(stderr,
               "usage: reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]\n"
               "       reg query KEY [/v NAME | /ve]\n"
               "       reg delete KEY [/v NAME | /ve | /va] [/f]\n");
  return 1;
}

int Fail(const std::string& what, RegStatus s) {
  std::fprintf(stderr, "ERROR: %s: %s\n", what.c_str(), platform::RegStatusName(s));
  return 1;
}

// The name is given in lower case and without its prefix, since only the argument is folded: "/VE"
// and "-ve" both match "ve". Comparing lengths first keeps "/v" from matching "/ve".
bool SwitchIs(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string a = arg.substr(1);
  std::string b = name;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

const char* TypeName(RegType t) {
  switch (t) {
    case RegType::kSz: return "REG_SZ";
    case RegType::kExpandSz: return "REG_EXPAND_SZ";
    case RegType::kDword: return "REG_DWORD";
    case RegType::kBinary: return "REG_BINARY";
    default: return "REG_NONE";
  }
}

std::string DataText(const RegValue& v) {
  // A DWORD travels as decimal text and is shown in hex, so "255" prints as 0xff.
  if (v.type == RegType::kDword) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(std::strtoul(v.data.c_str(), nullptr, 10)));
    return buf;
  }
  if (v.type == RegType::kBinary) {
    std::string out;
    static const char kHex[] = "0123456789ABCDEF";
    // The bytes must be read as unsigned: a negative char would shift to a negative index into
    // kHex. Byte 0xAF gives "AF".
    for (unsigned char c : v.data) {
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    return out;
  }
  return v.data;
}

void PrintValue(const RegValue& v) {
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(),
              TypeName(v.type), DataText(v).c_str());
}

// An empty value with has_value set means the key's default value, so has_value, not the text,
// tells whether a value was named.
struct Options {
  std::string key;
  bool has_value = false;  // /v or /ve
  std::string value;
  bool all_values = false;  // /va
  bool has_data = false;
  std::string data;
  std::string type = "REG_SZ";
};

// Reads from argv[2] on and leaves the verb to main. A switch that lacks its operand matches no
// branch and ends in the final else, so "/v" as the last word is refused. An operand is taken as
// it stands, even one that looks like a switch: "/d /f" sets the data to "/f". A repeated switch
// overrides the earlier one.
bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 3) return false;
  o->key = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (SwitchIs(a, "v") && i + 1 < argc) {
      o->has_value = true;
      o->value = argv[++i];
    } else if (SwitchIs(a, "ve")) {
      o->has_value = true;
      o->value.clear();
    } else if (SwitchIs(a, "va")) {
      o->all_values = true;
    } else if (SwitchIs(a, "d") && i + 1 < argc) {
      o->has_data = true;
      o->data = argv[++i];
    } else if (SwitchIs(a, "t") && i + 1 < argc) {
      o->type = argv[++i];
    } else if (SwitchIs(a, "f")) {
      // Never asks for confirmation anyway.
    } else {
      return false;
    }
  }
  return true;
}

int Add(const Options& o) {
  RegKey key;
  int level = 0;
  RegStatus s = key.Create(o.key, &level);
  if (s != RegStatus::kOk) return Fail("cannot create " + o.key, s);
  // With neither a name nor data, creating the key was the whole job. Data without a name goes on
  // to write the default value, because o.value is still empty.
  if (!o.has_value && !o.has_data) return 0;
  RegValue v{o.value, RegType::kSz, o.data};
  if (o.type == "REG_SZ") {
    v.type = RegType::kSz;
  } else if (o.type == "REG_EXPAND_SZ") {
    v.type = RegType::kExpandSz;
  } else if (o.type == "REG_DWORD") {
    char* end = nullptr;
    // Cleared first because strtoull sets errno on overflow but leaves it alone on success.
    errno = 0;
    // Base 0 lets the prefix choose the radix: "0x10" is stored as "16" and "010" as "8". Empty
    // data needs its own test, as it would parse as 0 with end at the terminator, and so does a
    // leading minus, which strtoull accepts and wraps around.
    const unsigned long long n = std::strtoull(o.data.c_str(), &end, 0);
    if (o.data.empty() || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull ||
        o.data[0] == '-') {
      std::fprintf(stderr, "ERROR: invalid REG_DWORD data: %s\n", o.data.c_str());
      return 1;
    }
    v.type = RegType::kDword;
    v.data = std::to_string(n);
  } else {
    std::fprintf(stderr, "ERROR: unsupported type %s\n", o.type.c_str());
    return 1;
  }
  s = key.SetValue(v);
  return s == RegStatus::kOk ? 0 : Fail("cannot write " + o.value, s);
}

int Query(const Options& o) {
  RegKey key;
  RegStatus s = key.Open(o.key);
  if (s != RegStatus::kOk) return Fail("cannot open " + o.key, s);
  std::printf("%s\n", key.path().c_str());
  if (o.has_value) {
    RegValue v;
    s = key.QueryValue(o.value, &v);
    if (s != RegStatus::kOk) return Fail("cannot read " + o.value, s);
    PrintValue(v);
    return 0;
  }
  std::vector<RegValue> values;
  s = key.EnumValues(&values);
  if (s != RegStatus::kOk) return Fail("cannot read " + o.key, s);
  for (const RegValue& v : values) PrintValue(v);
  std::vector<std::string> subkeys;
  key.EnumSubkeys(&subkeys);
  if (!subkeys.empty()) std::printf("\n");
  for (const std::string& k : subkeys) std::printf("%s\\%s\n", key.path().c_str(), k.c_str());
  return 0;
}

// A named value takes precedence over /va; with neither, the key itself goes, along with its
// subtree.
int Delete(const Options& o) {
  if (o.has_value || o.all_values) {
    RegKey key;
    RegStatus s = key.Open(o.key, RegKey::kWrite);
    if (s != RegStatus::kOk) return Fail("cannot open " + o.key, s);
    if (o.has_value) {
      s = key.DeleteValue(o.value);
      return s == RegStatus::kOk ? 0 : Fail("cannot delete " + o.value, s);
    }
    // The names are collected before the first deletion, so the loop does not walk a list it is
    // changing. It stops at the first failure, leaving earlier deletions in place.
    std::vector<RegValue> values;
    key.EnumValues(&values);
    for (const RegValue& v : values) {
      s = key.DeleteValue(v.name);
      if (s != RegStatus::kOk) return Fail("cannot delete " + v.name, s);
    }
    return 0;
  }
  // A key is deleted through its parent, so the path is split at the last backslash: "A\B\C" opens
  // "A\B" and deletes "C". A path without one has no parent to open.
  const size_t bs = o.key.rfind('\\');
  if (bs == std::string::npos) {
    std::fprintf(stderr, "ERROR: a hive cannot be deleted\n");
    return 1;
  }
  RegKey parent;
  RegStatus s = parent.Open(o.key.substr(0, bs), RegKey::kWrite);
  if (s == RegStatus::kOk) s = parent.DeleteTree(o.key.substr(bs + 1));
  return s == RegStatus::kOk ? 0 : Fail("cannot delete " + o.key, s);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // The count is tested before argv[1] is read, and switches are parsed before the verb is looked
  // at. Verbs match in all lower or all upper case, so "Add" gets the usage text.
  if (argc < 3 || !ParseOptions(argc, argv, &o)) return Usage();
  const std::string verb = argv[1];
  if (verb == "add" || verb == "ADD") return Add(o);
  if (verb == "query" || verb == "QUERY") return Query(o);
  if (verb == "delete" || verb == "DELETE") return Delete(o);
  return Usage();
}
