// The installer's copy list, built from setup.ini on the install medium, and the copier that
// moves the listed files into the install folder in a fixed number of equal byte chunks, one
// chunk per call, so that the window can repaint between chunks. No file stays open between two
// calls: a file that does not fit into one chunk is continued by the next call, which reopens it
// and appends to it. Each file is written under a name of its own beside its target
// (InProgressName) and renamed into place when complete, and every path below the install
// folder is walked without following links (install_folder.h).
#ifndef ETOVASK_INSTALL_COPY_LIST_H_
#define ETOVASK_INSTALL_COPY_LIST_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/install_folder.h"
#include "install/install_medium.h"

namespace install {

// Ordered (target, source) pairs of full paths. The paths live one after another in two flat
// text buffers, NUL-terminated, addressed by offsets, grown in large steps.
class CFileCopyList {
 public:
  CFileCopyList() = default;
  virtual ~CFileCopyList() = default;
  CFileCopyList(const CFileCopyList&) = delete;
  CFileCopyList& operator=(const CFileCopyList&) = delete;

  bool Init();
  // False when a path holds a NUL or the list cannot grow further.
  bool Add(const std::string& target, const std::string& source);
  bool First();
  bool Next();
  bool GetCurrent(std::string* target, std::string* source) const;

  int32_t count() const { return m_nCount; }
  int32_t capacity() const { return m_nCapacity; }

 private:
  struct Entry {
    uint32_t target;
    uint32_t source;
  };
  // Grows `buf` in steps of kTextGrowth until `need` more bytes fit.
  static bool Reserve(std::vector<char>* buf, uint32_t used, size_t need);

  std::vector<Entry> m_pEntries;
  int32_t m_nCapacity = 0;
  int32_t m_nCount = 0;
  int32_t m_nCursor = 0;
  std::vector<char> m_pTargets;
  uint32_t m_nTargetsUsed = 0;
  std::vector<char> m_pSources;
  uint32_t m_nSourcesUsed = 0;
};

// Role 0 is the network client, section CLIENT; it is the only role there is.
constexpr int kRoleClient = 0;

// Fills `list` from the medium's setup.ini and returns the byte total of the file entries, or -1,
// with the reason (naming the path) on stderr. Folder entries are created on the way. Everything
// is read through the medium's descriptor (install_medium.h): a source that is a link, anything
// but a folder or a regular file, or one somebody other than root could change, is refused
// before anything is copied. The install folder ends in "/". No folder above the install folder may be changeable by anyone but
// root (AncestorsOnlyRootChanges); the install folder is made (one level) when missing, and an
// existing one must be a folder, not a link, that only its owner (root) can write. A file entry
// whose target is its own source is refused.
int32_t BuildCopyListByRole(CFileCopyList* list, const InstallMedium& medium,
                            const std::string& install_folder, int role);
// Examines every source the medium's setup.ini lists, as the build does, and makes nothing:
// setup refuses a medium with a source it would refuse before anything is written. False with
// the reasons on stderr, and the first ("PATH: reason") in *refusal when given.
bool CheckCopySources(const InstallMedium& medium, std::string* refusal = nullptr);
// The same with the medium opened from `source_folder` first (InstallMedium::Open).
int32_t BuildCopyListByRole(CFileCopyList* list, const std::string& source_folder,
                            const std::string& install_folder, int role);

class CFileCopier {
 public:
  enum StepResult { kStepMore = 0, kStepDone = 1, kStepFailed = 2 };

  CFileCopier() = default;
  virtual ~CFileCopier() = default;
  CFileCopier(const CFileCopier&) = delete;
  CFileCopier& operator=(const CFileCopier&) = delete;

  // Reads only through `medium` (a descriptor of its own, kept for the copy).
  bool InitByRole(const InstallMedium& medium, const std::string& install_folder, int steps,
                  int role);
  // The same with the medium opened from `source_folder` first (InstallMedium::Open).
  bool InitByRole(const std::string& source_folder, const std::string& install_folder,
                  int steps, int role);
  // A failed step says why on stderr ("setup: PATH: reason") and removes the half-written file
  // of its entry.
  int Step();
  int32_t Progress(int32_t scale) const;
  // Stops the copy: the half-written file of the current entry is removed, so nothing of it is
  // left in the install folder. The copier is not stepped again.
  void Cancel();

  uint32_t chunk_size() const { return m_nChunkSize; }
  int32_t steps_done() const { return m_nStepsDone; }

 private:
  // The install folder's path still leads to the folder the list was built for.
  bool StillTheInstallFolder() const;
  // The folder holding `target`, reached from the held install folder without following links.
  Fd OpenTargetFolder(const std::string& target, std::string* leaf) const;
  // Removes the half-written file of the current entry, if there is one.
  void RemovePartOfCurrent() const;

  std::unique_ptr<CFileCopyList> m_pList;
  std::vector<char> m_pBuffer;
  uint32_t m_nChunkSize = 0;
  uint32_t m_nFileOffset = 0;
  bool m_bNewFile = true;
  int32_t m_nStepsDone = 0;
  int32_t m_nSteps = 0;
  std::string m_strInstallFolder;
  // The install folder the list was built for and the medium, held open from InitByRole on
  // (folders only: no file stays open between two steps).
  Fd m_installFolder;
  InstallMedium m_medium;
};

}  // namespace install

#endif  // ETOVASK_INSTALL_COPY_LIST_H_
