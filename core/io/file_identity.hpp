// Which file a name or a descriptor refers to, as the kernel sees it.
//
// Names lie: a symlink, a hard link, /dev/fd/3 or a path that changes between two looks can all
// reach one file. Only the device and inode of what is actually open say whether an output
// would land on an input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelmar {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;  // only regular files are compared: two reads of /dev/null are harmless

    bool same_file(const FileIdentity& o) const {
        return regular && o.regular && device == o.device && inode == o.inode;
    }
};

// An input of the run, identified as it was opened.
struct OpenedInput {
    std::string name;
    FileIdentity identity;
};
using OpenedInputs = std::vector<OpenedInput>;

// The identity of an open descriptor, or of a path (following links); unknown when it fails.
FileIdentity identity_of_descriptor(int fd);
FileIdentity identity_of_path(const std::string& path);

}  // namespace quelmar
