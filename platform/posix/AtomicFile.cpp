#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/UniqueFd.h"

namespace qv {

namespace {

std::atomic<unsigned> g_temp_counter{0};

FileResult failure(std::string_view what, const std::filesystem::path& path, int error) {
    return {false, std::string(what) + " " + path.string() + ": " + std::generic_category().message(error)};
}

}  // namespace

FileResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temp =
        path.parent_path() / (path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                              std::to_string(g_temp_counter.fetch_add(1)));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return failure("cannot create", temp, errno);
    // The new file keeps the old one's permissions (a file the user made
    // private stays private). Best effort: the content matters more.
    if (struct stat old{}; ::stat(path.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);

    auto fail_and_remove = [&](std::string_view what, int error) {
        fd.reset();
        ::unlink(temp.c_str());
        return failure(what, temp, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_and_remove("cannot write", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail_and_remove("cannot flush", errno);
    // close() reports the last write errors on some file systems (NFS).
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure("cannot write", temp, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failure("cannot replace", path, error);
    }
    // The rename itself is durable once the directory is flushed; the file
    // is already in place, so a failure here is not one of the write.
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    if (UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd)
        ::fsync(dir_fd.get());
    return {true, {}};
}

FileResult rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("cannot rename", from, errno);
    return {true, {}};
}

}  // namespace qv
