/*
 * Keeps three sets of resolved paths under one mutex: granted files, folders that grant their
 * direct entries, and trees that grant everything below them. is_allowed resolves the target the
 * same way and checks it against each set.
 */
#include "host/fs_scope.h"

namespace ondrask::host {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(path, error);
  // When canonicalisation fails, the path is only normalised lexically, so ".." is still
  // collapsed.
  return (error ? path.lexically_normal() : result).lexically_normal();
}

bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto relative = path.lexically_relative(folder);
  // "/a/b/c" against "/a/b" gives "c", so it is below; "/a/bc" gives "../bc", so it is not. The
  // folder itself gives "." and counts.
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

void FsScope::allow_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  files_.insert(resolved(path));
}

void FsScope::allow_directory(const std::filesystem::path& path, bool recursive) {
  std::lock_guard lock(mutex_);
  (recursive ? trees_ : folders_).insert(resolved(path));
}

bool FsScope::is_allowed(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  auto target = resolved(path);
  std::lock_guard lock(mutex_);
  // The parent check grants a folder's direct entries: "/a/b/c" passes for folder "/a/b", but
  // "/a/b/c/d" does not.
  if (files_.contains(target) || folders_.contains(target) || folders_.contains(target.parent_path())) return true;
  for (const auto& tree : trees_)
    if (is_below(target, tree)) return true;
  return false;
}

}  // namespace ondrask::host
