// A name of our own for a pseudo-terminal's slave. The kernel hands /dev/pts/N to the next
// pseudo-terminal opened anywhere once this one closes, so a program that still holds the old
// name (one that reopens its port after the line went) would open another simulator's line,
// perhaps another test's. The link goes when the line goes, as an unplugged adapter's device
// does, and such a reopen fails as it would on a PC.
#pragma once

#include <string>

namespace simcore {

class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink() { remove(); }
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Links a fresh name in $TMPDIR or /tmp to ptsPath. False with errno set on failure.
    bool create(const std::string& ptsPath);
    void remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace simcore
