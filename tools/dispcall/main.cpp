// dispcall: a late-binding automation host for scripts and tests. Creates a control by ProgID
// through the registry store and runs steps on it by DISPID:
//   dispcall PROGID STEP...
//   STEP: call DISPID ARG... | get DISPID | put DISPID ARG
//   ARG:  i2:N | i4:N | bool:true|false | s:TEXT (UTF-8)
// A step may also be one argument, its words separated by blanks ('call 18 s:ma3 i4:0 i4:3');
// a text in that form cannot hold a blank, so such texts use the word-per-argument form.
// Each step prints its result on its own line: TRUE/FALSE, numbers, texts as UTF-8, an empty
// line for a call without a result and "OK" for a put. Events the control fires are reported on
// stderr. Exit status: 0 all steps ran, 1 bad arguments, 2 the control cannot be created, 3 a
// step failed (its error is on stderr and later steps are not run).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/automation.h"

#ifdef ETOVASK_DISPCALL_QT
#include <QApplication>
#endif

namespace {

using platform::Variant;

struct Step {
  enum Kind { kCall, kGet, kPut } kind;
  platform::DISPID id;
  std::vector<Variant> args;
};

bool ParseLong(const std::string& s, long min, long max, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < min || v > max) return false;
  *out = v;
  return true;
}

bool IsArg(const std::string& s) {
  return s.rfind("i2:", 0) == 0 || s.rfind("i4:", 0) == 0 || s.rfind("bool:", 0) == 0 ||
         s.rfind("s:", 0) == 0;
}

bool ParseArg(const std::string& s, Variant* out) {
  long v;
  if (s.rfind("i2:", 0) == 0) {
    if (!ParseLong(s.substr(3), -32768, 32767, &v)) return false;
    *out = Variant::I2(static_cast<int16_t>(v));
  } else if (s.rfind("i4:", 0) == 0) {
    if (!ParseLong(s.substr(3), INT32_MIN, INT32_MAX, &v)) return false;
    *out = Variant::I4(static_cast<int32_t>(v));
  } else if (s == "bool:true") {
    *out = Variant::Bool(true);
  } else if (s == "bool:false") {
    *out = Variant::Bool(false);
  } else if (s.rfind("s:", 0) == 0) {
    *out = Variant::FromUtf8(s.substr(2));
  } else {
    return false;
  }
  return true;
}

// The words of the steps: an argument that is a whole step ("call 18 s:ma3") is split at its
// blanks; every other argument is one word as the shell gave it.
std::vector<std::string> StepWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool whole_step = a.find(' ') != std::string::npos &&
                            (a.rfind("call ", 0) == 0 || a.rfind("get ", 0) == 0 ||
                             a.rfind("put ", 0) == 0);
    if (!whole_step) {
      words.push_back(a);
      continue;
    }
    size_t pos = 0;
    while (pos < a.size()) {
      size_t end = a.find(' ', pos);
      if (end == std::string::npos) end = a.size();
      if (end > pos) words.push_back(a.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  return words;
}

bool ParseSteps(int argc, char** argv, std::vector<Step>* steps, std::string* error) {
  const std::vector<std::string> words = StepWords(argc, argv);
  const size_t count = words.size();
  for (size_t i = 0; i < count;) {
    const std::string verb = words[i++];
    Step step;
    if (verb == "call") {
      step.kind = Step::kCall;
    } else if (verb == "get") {
      step.kind = Step::kGet;
    } else if (verb == "put") {
      step.kind = Step::kPut;
    } else {
      *error = "unknown step '" + verb + "'";
      return false;
    }
    long id;
    if (i >= count || !ParseLong(words[i], INT32_MIN, INT32_MAX, &id)) {
      *error = verb + " needs a DISPID";
      return false;
    }
    step.id = static_cast<platform::DISPID>(id);
    ++i;
    while (i < count && IsArg(words[i])) {
      Variant v;
      if (!ParseArg(words[i], &v)) {
        *error = "bad argument '" + words[i] + "'";
        return false;
      }
      step.args.push_back(v);
      ++i;
    }
    if ((step.kind == Step::kGet && !step.args.empty()) ||
        (step.kind == Step::kPut && step.args.size() != 1)) {
      *error = verb + " " + std::to_string(id) + ": wrong number of arguments";
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

class StderrSink : public platform::EventSink {
 public:
  void OnEvent(platform::DISPID id, std::span<const Variant> args) override {
    std::string line = "event " + std::to_string(id);
    for (const Variant& a : args) line += " " + a.ToDisplayString();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: dispcall PROGID STEP...\n"
                 "  STEP: call DISPID ARG... | get DISPID | put DISPID ARG\n"
                 "  ARG:  i2:N | i4:N | bool:true|false | s:TEXT\n");
    return 1;
  }
  std::vector<Step> steps;
  std::string error;
  if (!ParseSteps(argc, argv, &steps, &error)) {
    std::fprintf(stderr, "dispcall: %s\n", error.c_str());
    return 1;
  }
#ifdef ETOVASK_DISPCALL_QT
  // Visual controls make widgets when created; without a display, draw offscreen.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
#endif
  std::unique_ptr<platform::ControlObject> control = platform::CreateControl(argv[1], &error);
  if (!control) {
    std::fprintf(stderr, "dispcall: %s\n", error.c_str());
    return 2;
  }
  StderrSink sink;
  control->Advise(&sink);
  int status = 0;
  for (const Step& step : steps) {
    const unsigned flags = step.kind == Step::kCall  ? platform::DISPATCH_METHOD
                           : step.kind == Step::kGet ? platform::DISPATCH_PROPERTYGET
                                                     : platform::DISPATCH_PROPERTYPUT;
    Variant result;
    const platform::InvokeStatus s = control->Invoke(step.id, flags, step.args, &result);
    if (s != platform::InvokeStatus::kOk) {
      std::fprintf(stderr, "dispcall: DISPID %d: %s\n", step.id, platform::InvokeStatusName(s));
      status = 3;
      break;
    }
    std::printf("%s\n", step.kind == Step::kPut ? "OK" : result.ToDisplayString().c_str());
    std::fflush(stdout);
  }
  control->Advise(nullptr);
  control.reset();
  return status;
}
