#include "conversion/run/conversion_run.h"

#include "conversion/file_names.h"
#include "conversion/memory.h"
#include "conversion/reading/picture.h"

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
    Descriptor& operator=(const Descriptor&) = delete;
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
    if (!picturePath.isEmpty() && ::stat(nativePath(picturePath).constData(), &picture) == 0 &&
        picture.st_dev == output.st_dev && picture.st_ino == output.st_ino) {
        refuseToWrite(path, QStringLiteral("it is the picture being converted"));
    }
    return output;
}

// Hidden, and short whatever the output's name: any name the folder allows for
// the output leaves room for it.
QByteArray temporaryName() {
    return ".hamconv-" + QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36);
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

// The replacement keeps the earlier file's owner where the system allows
// (root; otherwise the group, if ours) and its permissions.
void takeOwnerAndPermissions(int fd, const std::optional<struct stat>& earlier) {
    if (!earlier) {
        return;
    }
    const bool ownerKept = ::fchown(fd, earlier->st_uid, earlier->st_gid) == 0 ||
                           ::fchown(fd, static_cast<uid_t>(-1), earlier->st_gid) == 0;
    (void)ownerKept;  // where neither is allowed, the file is ours, like any new file
    (void)::fchmod(fd, earlier->st_mode & 0777);
}

constexpr int kNameAttempts = 100;

// Writes the bytes to a new file in the folder and returns the temporary name it has there.
QByteArray writeTemporary(int folder, std::span<const std::uint8_t> bytes,
                          const std::optional<struct stat>& earlier, const QString& path) {
    const Descriptor unnamed(createUnnamed(folder));
    if (unnamed.get() < 0 && errno != EOPNOTSUPP) {
        refuseToWrite(path, qt_error_string(errno));
    }
    if (unnamed.get() >= 0) {
        takeOwnerAndPermissions(unnamed.get(), earlier);
        writeAll(unnamed.get(), bytes, path);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const QByteArray temporary = temporaryName();
            if (nameUnnamed(unnamed.get(), folder, temporary)) {
                return temporary;
            }
            if (errno != EEXIST) {
                break;  // no way to name it here (no /proc): write a named file instead
            }
        }
    }
    for (int attempt = 0;; ++attempt) {
        // O_EXCL refuses anything already there, a link too.
        const QByteArray temporary = temporaryName();
        const Descriptor file(::openat(folder, temporary.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.get() < 0) {
            if (errno != EEXIST || attempt == kNameAttempts) {
                refuseToWrite(path, qt_error_string(errno));
            }
            continue;
        }
        try {
            takeOwnerAndPermissions(file.get(), earlier);
            writeAll(file.get(), bytes, path);
        } catch (...) {
            ::unlinkat(folder, temporary.constData(), 0);
            throw;
        }
        return temporary;
    }
}

}  // namespace

QString hamPathFor(const QString& picturePath) { return outputPathFor(picturePath, ham::FileFormat::Ham); }

QString outputPathFor(const QString& picturePath, ham::FileFormat format) {
    const std::string_view extension = ham::extensionOf(format);
    return picturePath + QLatin1String(extension.data(), static_cast<qsizetype>(extension.size()));
}

QString rawPathFor(const QString& ilbmPath, std::string_view extension) {
    const std::string_view iff = ham::extensionOf(ham::FileFormat::Ham8);
    const QString base = ilbmPath.endsWith(QLatin1String(iff.data(), static_cast<qsizetype>(iff.size())))
                             ? ilbmPath.chopped(static_cast<qsizetype>(iff.size()))
                             : ilbmPath;
    return base + QLatin1String(extension.data(), static_cast<qsizetype>(extension.size()));
}

FrameShape frameShapeFor(const ham::EncoderSettings& settings) {
    return {settings.size, ham::pixelAspectOf(settings.format, settings.size)};
}

void checkOutputPath(const QString& path, const QString& picturePath) {
    (void)replaceableOutput(AT_FDCWD, nativePath(path).constData(), path, picturePath);
}

// The file is written in full under a temporary name in the same folder and
// then renamed over the path. rename(2) replaces whatever is at the path,
// a link planted there since the check included, and never writes through it.
void saveFile(std::span<const std::uint8_t> bytes, const QString& path, const QString& picturePath) {
    const QFileInfo info(path);
    const QByteArray name = nativePath(info.fileName());
    if (name.isEmpty()) {
        refuseToWrite(path, qt_error_string(EISDIR));
    }
    const Descriptor folder(::open(nativePath(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        refuseToWrite(path, qt_error_string(errno));
    }
    const std::optional<struct stat> earlier = replaceableOutput(folder.get(), name.constData(), path, picturePath);
    const QByteArray temporary = writeTemporary(folder.get(), bytes, earlier, path);
    if (::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), temporary.constData(), 0);
        refuseToWrite(path, qt_error_string(error));
    }
}

bool writeHamFile(const ham::Frame& frame, const QString& outputPath, const ham::RowCallback& beforeRow,
                  const ham::EncoderSettings& settings, const QString& picturePath, const std::stop_token& stop,
                  std::optional<ham::PlaneOrder> raw) {
    const std::optional<std::vector<std::uint8_t>> bytes = ham::encodeFile(frame, settings, beforeRow, stop);
    if (!bytes) {
        return false;
    }
    ham::RawFiles rawFiles;
    if (raw) {
        // Laid out from the ILBM's own bytes: the raw files show what the file shows.
        const QString base = rawPathFor(outputPath, "");
        rawFiles = ham::rawFilesOf(*bytes, *raw, ham::identifierOf(nativePath(QFileInfo(base).fileName()).toStdString()));
        if (!rawFiles.problem.empty()) {
            throw ConversionError(QString::fromStdString(rawFiles.problem));
        }
        for (const ham::RawFile& file : rawFiles.files) {
            checkOutputPath(rawPathFor(outputPath, file.extension), picturePath);
        }
    }
    saveFile(*bytes, outputPath, picturePath);
    for (const ham::RawFile& file : rawFiles.files) {
        saveFile(file.bytes, rawPathFor(outputPath, file.extension), picturePath);
    }
    return true;
}

bool convertPicture(const QString& picturePath, const ham::RowCallback& beforeRow,
                    const ham::EncoderSettings& settings, Fit fit, const QString& outputPath,
                    const Picture::BeforeDecoding& beforeDecoding, std::optional<ham::PlaneOrder> raw) {
    const QString output = outputPath.isEmpty() ? outputPathFor(picturePath, settings.format) : outputPath;
    // Refused before the decoding's and the encoding's time is spent; saveFile checks again.
    checkOutputPath(output, picturePath);
    if (raw) {
        for (const std::string_view extension : ham::rawExtensionsOf(*raw)) {
            checkOutputPath(rawPathFor(output, extension), picturePath);
        }
    }
    return withinMemory([&] {
        const Picture picture = Picture::load(picturePath, fit, beforeDecoding, frameShapeFor(settings));
        return writeHamFile(picture.frame(), output, beforeRow, settings, picturePath, {}, raw);
    });
}

}  // namespace hamconv
