#include "tools/simcore/PtyLink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace simcore {

bool PtyLink::create(const std::string& ptsPath) {
    remove();
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // Short, as programs print a port's name in their notes; symlink() never replaces a name
    // that exists, so a taken one is simply drawn again.
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string link = dir + "/tty";
        for (int i = 0; i < 6; ++i)
            link += kLetters[pick(random)];
        if (::symlink(ptsPath.c_str(), link.c_str()) == 0) {
            path_ = link;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;  // errno: EEXIST
}

void PtyLink::remove() {
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace simcore
