// Writes the tests' fixture dictionary into a folder, for scripted checks through the tools:
//   make_fixture_dictionary ROOT   ->  ROOT/dict/, ROOT/disc1/, ROOT/disc2/
#include <cstdio>

#include "dictionary_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  velsearch_test::DictionaryFolders folders;
  if (!velsearch_test::BuildDictionary(argv[1], &folders)) {
    std::fprintf(stderr, "could not write the dictionary under %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", folders.dict.c_str());
  return 0;
}
