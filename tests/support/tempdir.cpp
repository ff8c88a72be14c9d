/*
 * Creates a uniquely named folder under the system's temporary path when the object is built, and
 * tries to delete the whole tree when it is destroyed.
 */
#include "tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

TTempDir::TTempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/quelmoray-test-XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = name.data();
}

TTempDir::~TTempDir() {
  // Filesystem errors land in ec instead of being thrown out of the destructor.
  std::error_code ec;
  // Folders a test made unreadable or unwritable are opened up again so they can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}
