#include "conversion/conversion_run.h"

#include "conversion/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hamconv {
namespace {

[[noreturn]] void refuseToWrite(const QString& path, const QString& reason) {
    throw ConversionError::unableToWrite(path, reason);
}

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// What is at the output's place now: nothing, or a regular file that may be
// replaced. Anything else is refused. The final component is never followed:
// a link there may point anywhere, even at the picture or at a file of root's
// planted by another user in a shared folder.
std::optional<struct stat> replaceableOutput(int folder, const char* name, const QString& path,
                                             const QString& picturePath) {
    struct stat output {};
    if (::fstatat(folder, name, &output, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        refuseToWrite(path, qt_error_string(errno));
    }
    if (S_ISLNK(output.st_mode)) {
        refuseToWrite(path, QStringLiteral("it is a symbolic link"));
    }
    if (S_ISDIR(output.st_mode)) {
        refuseToWrite(path, qt_error_string(EISDIR));
    }
    if (!S_ISREG(output.st_mode)) {
        refuseToWrite(path, QStringLiteral("it is not a regular file"));
    }
    struct stat picture {};
    if (!picturePath.isEmpty() && ::stat(QFile::encodeName(picturePath).constData(), &picture) == 0 &&
        picture.st_dev == output.st_dev && picture.st_ino == output.st_ino) {
        refuseToWrite(path, QStringLiteral("it is the picture being converted"));
    }
    return output;
}

QByteArray temporaryName(const QByteArray& name) {
    return name + '.' + QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36);
}

// A new file in the folder, not yet visible under any name where the system
// allows: a run killed part way then leaves nothing behind.
int createUnnamed(int folder) {
#ifdef O_TMPFILE
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// Gives the unnamed file a temporary name in the folder.
bool nameUnnamed(int fd, int folder, const QByteArray& temporary) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), folder, temporary.constData(), AT_SYMLINK_FOLLOW) == 0 ||
           (errno != EEXIST && ::linkat(fd, "", folder, temporary.constData(), AT_EMPTY_PATH) == 0);
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const QString& path) {
    const auto* data = bytes.data();
    for (std::size_t left = bytes.size(); left > 0;) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            refuseToWrite(path, qt_error_string(written < 0 ? errno : EIO));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL) {
        refuseToWrite(path, qt_error_string(errno));
    }
}

}  // namespace

QString hamPathFor(const QString& picturePath) { return picturePath + QStringLiteral(".ham"); }

void checkOutputPath(const QString& path, const QString& picturePath) {
    (void)replaceableOutput(AT_FDCWD, QFile::encodeName(path).constData(), path, picturePath);
}

// The file is written in full under a temporary name in the same folder and
// then renamed over the path. rename(2) replaces whatever is at the path,
// a link planted there since the check included, and never writes through it.
void saveFile(std::span<const std::uint8_t> bytes, const QString& path, const QString& picturePath) {
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) {
        refuseToWrite(path, qt_error_string(EISDIR));
    }
    const Descriptor folder(::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        refuseToWrite(path, qt_error_string(errno));
    }
    const std::optional<struct stat> earlier = replaceableOutput(folder.get(), name.constData(), path, picturePath);

    QByteArray temporary;
    Descriptor file(createUnnamed(folder.get()));
    const bool unnamed = file.get() >= 0;
    if (!unnamed && errno != EOPNOTSUPP) {
        refuseToWrite(path, qt_error_string(errno));
    }
    for (int attempt = 0; !unnamed && file.get() < 0; ++attempt) {
        // O_EXCL refuses anything already there, a link too.
        temporary = temporaryName(name);
        file = Descriptor(::openat(folder.get(), temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.get() < 0 && (errno != EEXIST || attempt == 100)) {
            refuseToWrite(path, qt_error_string(errno));
        }
    }
    bool named = !unnamed;
    const auto removeTemporary = [&] {
        if (named) {
            ::unlinkat(folder.get(), temporary.constData(), 0);
        }
    };
    try {
        if (earlier) {
            // The replacement keeps the earlier file's owner where the system
            // allows (root; otherwise the group, if ours) and its permissions.
            if (::fchown(file.get(), earlier->st_uid, earlier->st_gid) != 0) {
                (void)::fchown(file.get(), static_cast<uid_t>(-1), earlier->st_gid);
            }
            (void)::fchmod(file.get(), earlier->st_mode & 0777);
        }
        writeAll(file.get(), bytes, path);
        for (int attempt = 0; !named; ++attempt) {
            temporary = temporaryName(name);
            named = nameUnnamed(file.get(), folder.get(), temporary);
            if (!named && (errno != EEXIST || attempt == 100)) {
                refuseToWrite(path, qt_error_string(errno));
            }
        }
        if (::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
            refuseToWrite(path, qt_error_string(errno));
        }
    } catch (...) {
        removeTemporary();
        throw;
    }
}

bool writeHamFile(const ham::Frame& frame, const QString& outputPath, const ham::RowCallback& beforeRow,
                  ham::Encoder encoder, const QString& picturePath) {
    std::optional<std::vector<std::uint8_t>> bytes;
    if (encoder == ham::Encoder::Standard) {
        bytes = ham::encodeHamFile(frame, beforeRow);
    } else if (!beforeRow || beforeRow(0)) {
        bytes = ham::encodeHamFile(frame, encoder);
    }
    if (!bytes) {
        return false;
    }
    saveFile(*bytes, outputPath, picturePath);
    return true;
}

bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow, ham::Encoder encoder, Fit fit,
                    const QString& outputPath) {
    const Picture picture = Picture::load(picturePath, fit);
    const QString output = outputPath.isEmpty() ? hamPathFor(picturePath) : outputPath;
    // Refused before the encoding's time is spent; saveFile checks again.
    checkOutputPath(output, picturePath);
    return writeHamFile(picture.frame(), output, beforeRow, encoder, picturePath);
}

}  // namespace hamconv
