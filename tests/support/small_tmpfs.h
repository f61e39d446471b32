// A small tmpfs mounted for one test: a file system that fills up, so that
// the host fails writes with ENOSPC where the test wants it to.
#pragma once

#include <cstdint>
#include <string>

class SmallTmpfs {
public:
    // Mounts a tmpfs of that many bytes on the directory (created when
    // missing). mounted() is false when this machine does not let the test
    // mount (not root, no tmpfs): the test then skips.
    SmallTmpfs(const std::string& directory, std::uint64_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return directory_ + "/" + name; }

    // Copies the file in without its blocks of zeros, which stay holes
    // that a later write must allocate.
    void copySparse(const std::string& from, const std::string& name) const;
    // Fills the file system with a file "filler" until no block is left,
    // then gives `spare` bytes of it back.
    void fillLeaving(std::uint64_t spare) const;
    // Removes the filler: room again.
    void makeRoom() const;

private:
    std::string directory_;
    bool mounted_ = false;
};
