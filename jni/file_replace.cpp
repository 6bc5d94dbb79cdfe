/*
 * Resolves the path to a real target, fills a hidden sibling file and renames it over that target.
 * ResolveTarget first decides whether the path may be written and hands on the resolved name,
 * whether a file is there and its mode. kv_replace_file builds folder and temporary name from that
 * resolved name, not from the caller's path. The only state shared between calls is an atomic
 * counter that keeps temporary names apart.
 */
#include "jni/file_replace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "jni/CDrumvale.h"
#include "jni/jni_log.h"

namespace {

std::atomic<unsigned> g_serial{0};

// write may take fewer bytes than asked or be interrupted by a signal; the loop goes on with the
// rest. A return of 0 counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const MUInt8* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= (size_t)n;
  }
  return true;
}

// The file the path names once links are followed, or the path itself
// when nothing is there yet.  NOT_FILE for anything but a regular file.
MRESULT ResolveTarget(const char* path, std::string* resolved, bool* exists, mode_t* mode) {
  struct stat lst;
  *exists = false;
  if (lstat(path, &lst) != 0) {
    // A missing parent folder gives ENOENT too and passes here; the open in kv_replace_file then
    // fails on it.
    if (errno != ENOENT) return KV_ERR_OPEN_OUTPUT;
    *resolved = path;
    return MOK;
  }
  char* real = realpath(path, nullptr);
  if (real == nullptr) {
    return KV_ERR_OUTPUT_NOT_FILE;  // a link to nothing
  }
  *resolved = real;
  free(real);
  struct stat st;
  if (stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return KV_ERR_OUTPUT_NOT_FILE;
  }
  // rename needs write permission on the folder only, so without this test a read-only file would
  // be replaced.
  if (access(resolved->c_str(), W_OK) != 0) {
    return KV_ERR_OPEN_OUTPUT;  // read-only: not ours to replace
  }
  *exists = true;
  *mode = st.st_mode & 07777;
  return MOK;
}

}  // namespace

MRESULT kv_replace_file(const char* path, const MUInt8* data, MInt32 size) {
  if (path == nullptr || path[0] == 0 || data == nullptr || size < 1) {
    return MERR_INVALID_PARAM;
  }
  std::string target;
  bool exists = false;
  mode_t mode = 0;
  MRESULT res = ResolveTarget(path, &target, &exists, &mode);
  if (res != MOK) {
    LOGE("kv_replace_file %s refused: %d", path, (int)res);
    return res;
  }
  size_t slash = target.rfind('/');
  // Rename works only within one file system, hence the target's own folder: /a/b.jpg with process
  // 12 and serial 0 gives /a/.b.jpg.12.0.tmp.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // room for the tail within a name's 255 bytes
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    char tail[64];
    snprintf(tail, sizeof(tail), ".%ld.%u.tmp", (long)getpid(), g_serial.fetch_add(1));
    temp = dir + "/." + base + tail;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    LOGE("kv_replace_file cannot create a file in %s: %s", dir.c_str(), strerror(errno));
    return KV_ERR_OPEN_OUTPUT;
  }
  // fchmod restores bits that the umask removed at open. fsync comes before the rename, so the new
  // name cannot reach the disk ahead of its bytes.
  bool ok = WriteAll(fd, data, (size_t)size) && (!exists || fchmod(fd, mode) == 0) && fsync(fd) == 0;
  // close stands left of && so that the descriptor is closed even after a failed write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    LOGE("kv_replace_file %s not written: %s", target.c_str(), strerror(errno));
    unlink(temp.c_str());
    return KV_ERR_WRITE_OUTPUT;
  }
  // The rename itself is made durable with the folder.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return MOK;
}

MInt32 kv_same_file(const char* path, MUInt64 dev, MUInt64 ino) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    return 0;
  }
  // Inode numbers repeat across devices, so both numbers must match.
  return (MUInt64)st.st_dev == dev && (MUInt64)st.st_ino == ino ? 1 : 0;
}
