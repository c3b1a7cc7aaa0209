/*
 * Checks that the owner of a descriptor closes it once and at the right moment, through
 * destruction, moves, release and reset. Tests hand the raw write end of a pipe to a UniqueFd and
 * then ask the read end whether it was closed, which shows what happened in the kernel and not
 * just what the object reports of itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/UniqueFd.h"

namespace qv {
namespace {

// A pipe whose read end tells whether the write end is still open: a read
// sees the end of the stream only once every write end is closed.
struct Pipe {
    UniqueFd read_end;
    // Not owned here: each test that makes a Pipe passes this to a UniqueFd, and a second owner
    // would close the same number again.
    int write_end = -1;

    Pipe() {
        int fds[2];
        // O_NONBLOCK makes a read from the empty pipe fail at once with EAGAIN while a writer
        // remains; a blocking read would hang the test.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read_end.reset(fds[0]);
        write_end = fds[1];
    }
    bool write_end_closed() const {
        char byte;
        // 0 is the end of the stream; an empty pipe still open for writing gives -1.
        return ::read(read_end.get(), &byte, 1) == 0;
    }
};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoes) {
    Pipe p;
    {
        UniqueFd fd(p.write_end);
        EXPECT_TRUE(fd.valid());
        EXPECT_TRUE(static_cast<bool>(fd));
        EXPECT_EQ(fd.get(), p.write_end);
        EXPECT_FALSE(p.write_end_closed());
    }
    EXPECT_TRUE(p.write_end_closed());
}

TEST(UniqueFd, EmptyHoldsNothing) {
    UniqueFd fd;
    EXPECT_FALSE(fd.valid());
    EXPECT_FALSE(static_cast<bool>(fd));
    EXPECT_EQ(fd.get(), -1);
    EXPECT_EQ(fd.release(), -1);
}

TEST(UniqueFd, MoveHandsOverWithoutClosing) {
    Pipe p;
    UniqueFd a(p.write_end);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), p.write_end);
    EXPECT_FALSE(p.write_end_closed());

    UniqueFd c;
    c = std::move(b);
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(c.get(), p.write_end);
    EXPECT_FALSE(p.write_end_closed());
    c.reset();
    EXPECT_TRUE(p.write_end_closed());
}

TEST(UniqueFd, MoveAssignmentClosesTheTargetsOldDescriptor) {
    Pipe old_pipe;
    Pipe new_pipe;
    UniqueFd target(old_pipe.write_end);
    UniqueFd source(new_pipe.write_end);
    target = std::move(source);
    // The old descriptor goes at the assignment itself, while target is still in scope.
    EXPECT_TRUE(old_pipe.write_end_closed());
    EXPECT_FALSE(new_pipe.write_end_closed());
    EXPECT_EQ(target.get(), new_pipe.write_end);
}

TEST(UniqueFd, SelfMoveKeepsTheDescriptorOpen) {
    Pipe p;
    UniqueFd fd(p.write_end);
    UniqueFd& same = fd;
    fd = std::move(same);
    EXPECT_EQ(fd.get(), p.write_end);
    EXPECT_FALSE(p.write_end_closed());
}

TEST(UniqueFd, ReleaseGivesUpOwnership) {
    Pipe p;
    int raw;
    {
        UniqueFd fd(p.write_end);
        raw = fd.release();
        EXPECT_FALSE(fd.valid());
    }
    EXPECT_EQ(raw, p.write_end);
    EXPECT_FALSE(p.write_end_closed());
    ::close(raw);
    EXPECT_TRUE(p.write_end_closed());
}

TEST(UniqueFd, ResetClosesTheOldAndTakesTheNew) {
    Pipe first;
    Pipe second;
    UniqueFd fd(first.write_end);
    fd.reset(second.write_end);
    EXPECT_TRUE(first.write_end_closed());
    EXPECT_FALSE(second.write_end_closed());
    EXPECT_EQ(fd.get(), second.write_end);
    fd.reset();
    EXPECT_TRUE(second.write_end_closed());
    EXPECT_FALSE(fd.valid());
}

TEST(UniqueFd, ResetToTheSameDescriptorDoesNotCloseIt) {
    Pipe p;
    UniqueFd fd(p.write_end);
    fd.reset(p.write_end);
    EXPECT_TRUE(is_open(p.write_end));
    EXPECT_EQ(fd.get(), p.write_end);
}

TEST(UniqueFd, ClosesExactlyOnce) {
    // Once closed, the number may name another file: an owner that closed
    // it a second time would close that file under its new owner.
    Pipe p;
    UniqueFd a(p.write_end);
    UniqueFd b(std::move(a));
    b.reset();
    // After b closed the number, dup2 makes it name a copy of the read end, in the role of a file
    // opened later. new_owner holds it now, so a reset of a or b that closed the stale number
    // would make the last check fail.
    ASSERT_EQ(::dup2(p.read_end.get(), p.write_end), p.write_end);
    UniqueFd new_owner(p.write_end);
    a.reset();
    b.reset();
    EXPECT_TRUE(is_open(p.write_end));
}

}  // namespace
}  // namespace qv
