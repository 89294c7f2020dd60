// Whatever stops a HAM file from being written, the user is told which file and
// why, hamconv-cli exits with 1, and an earlier file at the output path stays
// byte for byte as it was. Tests run as root, where folder permissions stop
// nothing, so each failure here binds root too.

#include "conversion/conversion_run.h"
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

}  // namespace
}  // namespace hamconv
