// Whatever stops a HAM file from being written, the user is told which file and
// why, hamconv-cli exits with 1, and an earlier file at the output path stays
// byte for byte as it was. Tests run as root, where folder permissions stop
// nothing, so each failure here binds root too.

#include "conversion/run/conversion_run.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hamconv {
namespace {

const QByteArray kEarlier = "earlier output, to be kept";

using test::CliResult;

CliResult convertWithCli(const QString& picture, const std::function<void()>& inChild = {}) {
    return test::runCli({QStringLiteral("convert"), QStringLiteral("--quiet"), picture}, inChild);
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class OutputSafety : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A small picture with an earlier HAM file beside it.
    QString pictureWithEarlierOutput(const QString& folder, const QString& name = QStringLiteral("photo.png")) {
        const QString picture = QDir(folder).filePath(name);
        EXPECT_TRUE(test::noiseImage(40, 30, 1).save(picture));
        test::writeFile(hamPathFor(picture), kEarlier);
        return picture;
    }

    void expectFailureNamingAndKeeping(const CliResult& result, const QString& picture) {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.startsWith(QString("hamconv-cli: %1: Unable to write file \"%2\": ")
                                              .arg(picture, hamPathFor(picture))))
            << result.err.toStdString();
        EXPECT_EQ(test::readFile(hamPathFor(picture)), kEarlier);
        QStringList files = QDir(QFileInfo(picture).path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        QStringList expected{QFileInfo(picture).fileName(), QFileInfo(hamPathFor(picture)).fileName()};
        expected.sort();
        EXPECT_EQ(files, expected);  // no temporary file left behind
    }

    QTemporaryDir dir_;
};

// chattr +i: not even root may change, replace or add to an immutable file or folder.
class Immutable {
public:
    explicit Immutable(QString path) : path_(std::move(path)) { set_ = run("chattr", {"+i", path_}); }
    ~Immutable() {
        if (set_) {
            run("chattr", {"-i", path_});
        }
    }
    bool set() const { return set_; }

private:
    QString path_;
    bool set_ = false;
};

TEST_F(OutputSafety, ImmutableFolder) {
    const QString picture = pictureWithEarlierOutput(dir_.path());
    const Immutable folder(dir_.path());
    if (!folder.set()) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    expectFailureNamingAndKeeping(convertWithCli(picture), picture);
}

TEST_F(OutputSafety, ImmutableEarlierOutput) {
    const QString picture = pictureWithEarlierOutput(dir_.path());
    const Immutable output(hamPathFor(picture));
    if (!output.set()) {
        GTEST_SKIP() << "chattr +i is not available here";
    }
    expectFailureNamingAndKeeping(convertWithCli(picture), picture);
}

TEST_F(OutputSafety, OutputNameTooLong) {
    // 252 characters fit a file name; with ".ham" the output's 256 do not.
    const QString picture = dir_.filePath(QString(248, 'p') + ".png");
    ASSERT_TRUE(test::noiseImage(10, 10, 2).save(picture));
    const CliResult result = convertWithCli(picture);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QString("Unable to write file \"%1\": ").arg(hamPathFor(picture))))
        << result.err.toStdString();
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(OutputSafety, DiskFillsUp) {
    const QString mountPoint = dir_.filePath("small-disk");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    const auto unmount = qScopeGuard([&] { umount(mountPoint.toLocal8Bit().constData()); });
    const QString picture = pictureWithEarlierOutput(mountPoint);
    const CliResult result = convertWithCli(picture);
    expectFailureNamingAndKeeping(result, picture);
    EXPECT_TRUE(result.err.contains("No space left on device")) << result.err.toStdString();
}

TEST_F(OutputSafety, FileSizeLimit) {
    const QString picture = pictureWithEarlierOutput(dir_.path());
    const CliResult result = convertWithCli(picture, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100'000, 100'000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    expectFailureNamingAndKeeping(result, picture);
}

// Killed part way through a batch: every HAM file there is whole, nothing else is left.
TEST_F(OutputSafety, KilledPartWay) {
    QStringList pictures;
    for (int i = 0; i < 30; ++i) {
        pictures << dir_.filePath(QString("p%1.png").arg(i));
        ASSERT_TRUE(test::noiseImage(1200, 900, static_cast<unsigned>(i)).save(pictures.back()));
    }
    QProcess process;
    process.start(QStringLiteral(HAMCONV_CLI_PATH), QStringList{"convert", "--quiet", "--jobs", "2"} + pictures);
    ASSERT_TRUE(process.waitForStarted());
    while (!QFile::exists(hamPathFor(pictures[0])) && process.state() == QProcess::Running) {
        QThread::msleep(5);
    }
    process.kill();
    process.waitForFinished();

    int whole = 0;
    for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(".png")) {
            continue;
        }
        ASSERT_TRUE(name.endsWith(".png.ham")) << name.toStdString();
        EXPECT_EQ(QFileInfo(dir_.filePath(name)).size(), static_cast<qint64>(ham::kFileSize)) << name.toStdString();
        ++whole;
    }
    EXPECT_GE(whole, 1);
    EXPECT_LT(whole, pictures.size());  // it was stopped before the end
}

// Without the program's own care the limit kills it with SIGXFSZ: here the
// child keeps the default action, and each picture is reported and the batch
// goes on to the end.
TEST_F(OutputSafety, FileSizeLimitFailsEachPictureAndTheBatchGoesOn) {
    const QString first = pictureWithEarlierOutput(dir_.path(), "first.png");
    const QString second = pictureWithEarlierOutput(dir_.path(), "second.png");
    const CliResult result = test::runCli({"convert", "--quiet", "--jobs", "1", first, second}, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{100'000, 100'000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QString("hamconv-cli: %1: Unable to write file \"%2\": File too large\n"
                                  "hamconv-cli: %3: Unable to write file \"%4\": File too large\n")
                              .arg(first, hamPathFor(first), second, hamPathFor(second)));
    EXPECT_EQ(test::readFile(hamPathFor(first)), kEarlier);
    EXPECT_EQ(test::readFile(hamPathFor(second)), kEarlier);
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// A symbolic link where the HAM file goes is never written through, wherever
// it points, whoever planted it; the link and its target stay as they were.
TEST_F(OutputSafety, SymbolicLinkAtTheOutputIsRefused) {
    QTemporaryDir other;
    const QString otherFile = other.filePath("someone-elses.txt");
    test::writeFile(otherFile, kEarlier);

    // A sticky, world-writable folder like /tmp, where another user has linked
    // the name root's output will take to a file only root may write.
    const QString shared = dir_.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(native(shared).constData(), 01777), 0);
    const QString rootsFile = dir_.filePath("roots-file");
    test::writeFile(rootsFile, kEarlier);
    ASSERT_EQ(::chmod(native(rootsFile).constData(), 0600), 0);

    struct Case {
        const char* name;
        QString folder;
        QString target;  // what the link points to
    };
    const Case cases[] = {
        {"to-another-folder", dir_.path(), otherFile},
        {"to-the-picture", dir_.path(), QStringLiteral("to-the-picture.png")},
        {"dangling", dir_.path(), dir_.filePath("nothing-here")},
        {"planted-in-shared-folder", shared, rootsFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString picture = QDir(c.folder).filePath(QString::fromLatin1(c.name) + ".png");
        ASSERT_TRUE(test::noiseImage(30, 20, 3).save(picture));
        const QByteArray pictureBytes = test::readFile(picture);
        const QString output = hamPathFor(picture);
        ASSERT_EQ(::symlink(native(c.target).constData(), native(output).constData()), 0);
        if (c.folder == shared && ::getuid() == 0) {
            ASSERT_EQ(::lchown(native(output).constData(), 4321, 4321), 0);
        }
        const QByteArray targetBefore = QFile::exists(c.target) ? test::readFile(c.target) : QByteArray();

        const CliResult result = convertWithCli(picture);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, QString("hamconv-cli: %1: Unable to write file \"%2\": it is a symbolic link\n")
                                  .arg(picture, output));
        EXPECT_EQ(QFile::symLinkTarget(output),
                  QFileInfo(QDir(c.folder).absoluteFilePath(c.target)).absoluteFilePath());
        EXPECT_EQ(test::readFile(picture), pictureBytes);
        if (QFile::exists(c.target)) {
            EXPECT_EQ(test::readFile(c.target), targetBefore);
        }
    }
    EXPECT_FALSE(QFile::exists(dir_.filePath("nothing-here")));
    EXPECT_EQ(test::readFile(otherFile), kEarlier);
    EXPECT_EQ(test::readFile(rootsFile), kEarlier);
}

// A HAM file that is another name for the picture (a hard link) is not replaced.
TEST_F(OutputSafety, OutputThatIsThePictureIsRefused) {
    const QString picture = dir_.filePath("photo.png");
    ASSERT_TRUE(test::noiseImage(30, 20, 4).save(picture));
    const QByteArray before = test::readFile(picture);
    ASSERT_EQ(::link(native(picture).constData(), native(hamPathFor(picture)).constData()), 0);
    const CliResult result = convertWithCli(picture);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QString("hamconv-cli: %1: Unable to write file \"%2\": it is the picture being converted\n")
                              .arg(picture, hamPathFor(picture)));
    EXPECT_EQ(test::readFile(picture), before);
    EXPECT_EQ(test::readFile(hamPathFor(picture)), before);
}

}  // namespace
}  // namespace hamconv
