/*
 * Runs picture conversion and file saving on real files in a temporary directory, then checks what
 * is on disk and how errors are worded. The fixture gives each test a fresh directory; a test puts
 * a picture or an earlier output there, calls the conversion or one of the saving functions, reads
 * the files back and often lists the directory to catch leftovers. Expected output comes from
 * encoding a frame directly, and errors are caught and compared as text. The tests that change
 * process-wide settings, such as the file size limit, signal handling or umask, put them back
 * before checking results, because later tests may share the process.
 */
#include "conversion/run/conversion_run.h"
#include "conversion/reading/picture.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace hamconv {
namespace {

class ConversionRunTest : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // ASSERT macros return without a value, so a helper that returns the path has to use EXPECT: a
    // failed save is recorded and the test goes on.
    QString saveBitmap(const QImage& image, const QString& name) {
        const QString p = path(name);
        EXPECT_TRUE(image.save(p, "bmp"));
        return p;
    }
    // Hidden files are included so that a leftover dot-named temporary file shows up. QDir sorts
    // by name, which lets callers compare with a fixed list. Fifos and dangling links are not
    // listed, as that takes QDir::System.
    QStringList entries() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir dir_;
};

// Returns an empty string when nothing was thrown, so an empty result means success. Exceptions of
// other types pass through and fail the test.
QString conversionError(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConversionError& e) {
        return e.message();
    }
    return {};
}

TEST_F(ConversionRunTest, WritesTheEncodedFrameNextToThePicture) {
    // The image has exactly the frame's size, so frame pixel x, y can be taken from image pixel x,
    // y with no scaling involved.
    const QImage image = test::noiseImage(ham::kFrameWidth, ham::kFrameHeight, 11);
    const QString picture = saveBitmap(image, "photo.bmp");

    ham::Frame expectedFrame;
    for (int y = 0; y < ham::kFrameHeight; ++y) {
        for (int x = 0; x < ham::kFrameWidth; ++x) {
            expectedFrame.set(x, y, test::colourValueOf(image, x, y));
        }
    }
    ASSERT_TRUE(convertPicture(picture));
    EXPECT_EQ(hamPathFor(picture), path("photo.bmp.ham"));
    EXPECT_EQ(test::asBytes(test::readFile(path("photo.bmp.ham"))), *ham::encodeHamFile(expectedFrame));
}

TEST_F(ConversionRunTest, ConvertingTwiceReplacesWithIdenticalBytes) {
    const QString picture = saveBitmap(test::noiseImage(100, 2000, 12), "tall.bmp");
    // The old content is not a valid output, and the exact size check below would also catch new
    // data being appended to it.
    test::writeFile(hamPathFor(picture), "older output");
    ASSERT_TRUE(convertPicture(picture));
    const QByteArray first = test::readFile(hamPathFor(picture));
    ASSERT_TRUE(convertPicture(picture));
    EXPECT_EQ(first.size(), static_cast<qsizetype>(ham::kFileSize));
    EXPECT_EQ(test::readFile(hamPathFor(picture)), first);
    EXPECT_EQ(entries(), QStringList({"tall.bmp", "tall.bmp.ham"}));
}

TEST_F(ConversionRunTest, FailedLoadTouchesNoOutput) {
    // These bytes are the PNG signature followed by junk: the file looks like a PNG but cannot be
    // decoded.
    test::writeFile(path("broken.png"), "\x89PNG\r\n\x1a\n garbage");
    test::writeFile(path("broken.png.ham"), "earlier output");
    EXPECT_FALSE(conversionError([&] { (void)convertPicture(path("broken.png")); }).isEmpty());
    EXPECT_FALSE(conversionError([&] { (void)convertPicture(path("none.png")); }).isEmpty());
    EXPECT_EQ(test::readFile(path("broken.png.ham")), "earlier output");
    EXPECT_EQ(entries(), QStringList({"broken.png", "broken.png.ham"}));
}

TEST_F(ConversionRunTest, StoppedRunLeavesEarlierOutputAndNoTraces) {
    const QString picture = saveBitmap(test::noiseImage(50, 50, 13), "stop.bmp");
    test::writeFile(hamPathFor(picture), "earlier output");
    // The callback returns true up to row 499 and false from row 500, which ends the run with a
    // false result instead of an exception. The picture has only 50 rows, so the rows counted here
    // are not the picture's own.
    EXPECT_FALSE(convertPicture(picture, [](int row) { return row < 500; }));
    EXPECT_EQ(test::readFile(hamPathFor(picture)), "earlier output");
    EXPECT_EQ(entries(), QStringList({"stop.bmp", "stop.bmp.ham"}));
}

TEST_F(ConversionRunTest, UncreatableOutputIsReportedWithPathAndReason) {
    test::writeFile(path("plain-file"), "x");
    const QString output = path("plain-file/out.ham");  // through a regular file: fails for root too
    const QString message = conversionError([&] { (void)writeHamFile(ham::Frame(0), output); });
    EXPECT_TRUE(message.startsWith(QString("Unable to write file \"%1\": ").arg(output))) << message.toStdString();
    // The reason's wording is left open; the message only has to be longer than its fixed prefix.
    EXPECT_GT(message.size(), QString("Unable to write file \"%1\": ").arg(output).size());
}

// A file size limit binds root too: the write fails part way, as on a full disk.
TEST_F(ConversionRunTest, FailedWriteKeepsEarlierOutputWhole) {
    const QString picture = saveBitmap(test::noiseImage(64, 64, 14), "full.bmp");
    test::writeFile(hamPathFor(picture), "earlier output");
    // Loaded before the limit is lowered, so that only the write runs under it.
    const Picture loaded = Picture::load(picture);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, so this must come before setrlimit.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit drops; the hard limit stays, so a process without privileges can raise
    // it again. The value must stay below the size of an encoded file, or the write would succeed.
    limited.rlim_cur = 100'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString message = conversionError([&] { (void)writeHamFile(loaded.frame(), hamPathFor(picture)); });
    // The limit is lifted before the signal handler returns, so the signal is never deadly while
    // the limit is low.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(message.startsWith(QString("Unable to write file \"%1\": ").arg(hamPathFor(picture))))
        << message.toStdString();
    EXPECT_EQ(test::readFile(hamPathFor(picture)), "earlier output");
    EXPECT_EQ(entries(), QStringList({"full.bmp", "full.bmp.ham"}));
}

const QByteArray kKept = "not to be touched";

// Uses lstat, which describes a link itself and not its target, so a replaced link shows up as a
// changed inode or mode.
struct StatusOf {
    explicit StatusOf(const QString& path) { ok = ::lstat(path.toLocal8Bit().constData(), &status) == 0; }
    bool ok = false;
    struct stat status {};
};

// What may not be replaced: each is refused with the path and the reason, and
// whatever is there (and whatever a link points to) stays as it was.
TEST_F(ConversionRunTest, OnlyARegularFileIsReplaced) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target");
    test::writeFile(target, kKept);
    const QString picture = path("picture.png");
    test::writeFile(picture, kKept);
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), path("to-elsewhere").toLocal8Bit().constData()), 0);
    // A relative target is resolved from the link's own directory, so this one points at the
    // picture.
    ASSERT_EQ(::symlink("picture.png", path("to-picture").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("nothing-here", path("dangling").toLocal8Bit().constData()), 0);
    // A second name for the picture's inode: comparing paths would not reveal that both are the
    // same file.
    ASSERT_EQ(::link(picture.toLocal8Bit().constData(), path("hard-link").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    // A plain open for writing would block here, since nothing reads from the fifo.
    ASSERT_EQ(::mkfifo(path("fifo").toLocal8Bit().constData(), 0644), 0);

    // A link to the picture is reported as a link, so that reason takes precedence over being the
    // picture.
    const std::pair<const char*, const char*> cases[] = {
        {"to-elsewhere", "it is a symbolic link"},
        {"to-picture", "it is a symbolic link"},
        {"dangling", "it is a symbolic link"},
        {"hard-link", "it is the picture being converted"},
        {"picture.png", "it is the picture being converted"},
        {"folder", "Is a directory"},
        {"fifo", "it is not a regular file"},
    };
    const std::vector<std::uint8_t> bytes(1000, 7);
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const StatusOf before(path(name));
        const QString expected = QString("Unable to write file \"%1\": %2").arg(path(name), reason);
        // Saving bytes, checking alone and writing a frame must all refuse with the same text.
        EXPECT_EQ(conversionError([&] { saveFile(bytes, path(name), picture); }), expected);
        EXPECT_EQ(conversionError([&] { checkOutputPath(path(name), picture); }), expected);
        EXPECT_EQ(conversionError([&] { (void)writeHamFile(ham::Frame(0), path(name), {}, {},
                                                           picture); }),
                  expected);
        const StatusOf after(path(name));
        // The same inode means the entry was not replaced by a new one; the mode also holds the
        // file type.
        EXPECT_EQ(after.status.st_ino, before.status.st_ino);
        EXPECT_EQ(after.status.st_mode, before.status.st_mode);
    }
    EXPECT_EQ(test::readFile(target), kKept);
    EXPECT_EQ(test::readFile(picture), kKept);
    EXPECT_FALSE(QFile::exists(path("nothing-here")));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"dangling", "fifo", "folder", "hard-link", "picture.png", "to-elsewhere", "to-picture"}));

    // Without a picture to protect, a hard link is an ordinary file: replacing it
    // gives the name a new file and leaves the other name's file alone.
    saveFile(bytes, path("hard-link"));
    EXPECT_EQ(test::asBytes(test::readFile(path("hard-link"))), bytes);
    EXPECT_EQ(test::readFile(picture), kKept);
}

// A link planted at the output while files are being saved there is replaced,
// never written through: whatever it points to stays as it was.
TEST_F(ConversionRunTest, LinkPlantedDuringTheWriteIsNotFollowed) {
    QTemporaryDir elsewhere;
    const QByteArray target = elsewhere.filePath("target").toLocal8Bit();
    test::writeFile(elsewhere.filePath("target"), kKept);
    const QByteArray output = path("out.ham").toLocal8Bit();
    std::atomic<bool> stop{false};
    // Keeps removing the output and planting a link there, so a link can appear at any moment of a
    // save.
    std::thread planter([&] {
        while (!stop.load()) {
            ::unlink(output.constData());
            if (::symlink(target.constData(), output.constData()) != 0) {
                continue;  // the save's rename got there first: plant again
            }
        }
    });
    const std::vector<std::uint8_t> bytes(64 * 1024, 1);
    // Which side wins varies, so many saves are made to hit different moments.
    for (int i = 0; i < 300; ++i) {
        try {
            saveFile(bytes, path("out.ham"));
        } catch (const ConversionError&) {
            // refused: a link was there when it looked
        }
    }
    stop = true;
    // The planter must have ended before the output is removed below, or it could plant another
    // link.
    planter.join();
    EXPECT_EQ(test::readFile(elsewhere.filePath("target")), kKept);
    // No temporary file is left behind.
    ::unlink(output.constData());
    EXPECT_EQ(entries(), QStringList());
}

// Only root can give files away, so root gets an arbitrary id that differs from its own; anyone
// else keeps their own.
uid_t otherUser() { return ::getuid() == 0 ? 4321 : ::getuid(); }

// A replaced file keeps its owner (where the system allows: root can) and its
// permissions; a new file gets the permissions the umask leaves.
TEST_F(ConversionRunTest, ReplacedFileKeepsOwnerAndPermissions) {
    const QString output = path("kept.ham");
    test::writeFile(output, "earlier");
    const QByteArray native = output.toLocal8Bit();
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(native.constData(), otherUser(), 5432), 0);
    }
    saveFile(std::vector<std::uint8_t>(10, 3), output);
    const StatusOf replaced(output);
    ASSERT_TRUE(replaced.ok);
    // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
    EXPECT_EQ(replaced.status.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(replaced.status.st_uid, otherUser());
        EXPECT_EQ(replaced.status.st_gid, 5432u);
    }
    EXPECT_EQ(test::readFile(output), QByteArray(10, 3));

    // Under umask 027 a file created with 0666 ends up as 0640. The umask belongs to the whole
    // process, so it is restored right after the save.
    const mode_t savedMask = ::umask(027);
    saveFile(std::vector<std::uint8_t>(10, 4), path("new.ham"));
    ::umask(savedMask);
    const StatusOf created(path("new.ham"));
    EXPECT_EQ(created.status.st_mode & 07777, 0640u);
    EXPECT_EQ(created.status.st_uid, ::getuid());
}

TEST_F(ConversionRunTest, ConvertsToTheOutputAskedForWithTheFitAskedFor) {
    const QString picture = path("wide.png");
    ASSERT_TRUE(test::noiseImage(900, 300, 15).save(picture));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("out"));
    // All three fits write to the same output, so each pass must also replace the previous one's
    // file.
    for (const Fit fit : {Fit::Stretch, Fit::Crop, Fit::Pad}) {
        ASSERT_TRUE(convertPicture(picture, {}, {}, fit, path("out/wide.ham")));
        EXPECT_EQ(test::asBytes(test::readFile(path("out/wide.ham"))),
                  *ham::encodeHamFile(Picture::load(picture, fit).frame()));
    }
    // Naming an output means nothing is written at the default place beside the picture.
    EXPECT_FALSE(QFile::exists(hamPathFor(picture)));
    // Shows that the fit really changes the frame; if loading ignored it, the comparisons above
    // would still pass.
    EXPECT_NE(Picture::load(picture, Fit::Crop).frame(), Picture::load(picture, Fit::Pad).frame());
}

// The picture loads first and the output is checked before the encoding's time is spent.
TEST_F(ConversionRunTest, UnwritableOutputIsRefusedBeforeEncoding) {
    const QString picture = saveBitmap(test::noiseImage(20, 20, 16), "early.bmp");
    ASSERT_EQ(::symlink("elsewhere", hamPathFor(picture).toLocal8Bit().constData()), 0);
    // Counts callback calls. The callback returns true each time, so it never stops the run
    // itself, and a count of zero shows that the refusal came before any row.
    int rows = 0;
    const QString message = conversionError([&] {
        (void)convertPicture(picture, [&](int) { return ++rows > 0; });
    });
    EXPECT_EQ(message, QString("Unable to write file \"%1\": it is a symbolic link").arg(hamPathFor(picture)));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(conversionError([&] { (void)convertPicture(path("none.bmp")); }),
              QString("Unable to open file \"%1\"").arg(path("none.bmp")));
}

}  // namespace
}  // namespace hamconv
