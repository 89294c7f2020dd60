// Input made by an attacker rather than a camera: file names of any bytes,
// control characters meant for the terminal, closed standard streams, a file
// cut short while it is read, signals in the middle of a batch, and more jobs
// than the process has descriptors for.

#include "conversion/conversion_error.h"
#include "conversion/encoding/ham_file.h"
#include "conversion/file_names.h"
#include "conversion/reading/input_file.h"
#include "conversion/reading/picture.h"
#include "conversion/run/conversion_run.h"
#include "tests/fixtures.h"
#include "tests/hostile_pictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace hamconv {
namespace {

using test::CliResult;

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "png"));
    return bytes;
}

// Writes a file under exactly the name's bytes.
void writeNative(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

bool existsNative(const QByteArray& path) { return ::access(path.constData(), F_OK) == 0; }

QByteArray readNative(const QByteArray& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QByteArray::fromStdString(bytes);
}

// A temporary folder that goes with whatever names it holds (QTemporaryDir's
// removal decodes them, and misses those that are not UTF-8).
class NativeTemporaryDir : public QTemporaryDir {
public:
    ~NativeTemporaryDir() { std::filesystem::remove_all(QFile::encodeName(path()).toStdString()); }
};

// ---- File names as bytes, and texts as shown.

TEST(FileNames, EveryNameComesBackAsTheSameBytes) {
    const QByteArray names[] = {
        "plain.png", "caf\xC3\xA9.png", "\xF0\x9F\x98\x80.png",  // valid UTF-8
        "\xFF.png", "\xEF\xBF\xBD.png",                          // a stray byte; U+FFFD itself
        "\xC3\x28", "\xE2\x82", "\xC0\xAF",                      // a bad continuation, cut short, overlong
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80\x80\xFE",      // a surrogate, past U+10FFFF, strays only
    };
    for (const QByteArray& name : names) {
        const QString path = pathFromNative(name);
        EXPECT_EQ(nativePath(path), name) << name.toHex().toStdString();
        if (QString::fromUtf8(name).toUtf8() == name) {
            EXPECT_EQ(path, QString::fromUtf8(name)) << name.toHex().toStdString();
        }
    }
    EXPECT_NE(pathFromNative("\xFF.png"), pathFromNative("\xEF\xBF\xBD.png"));
}

TEST(FileNames, ControlCharactersAreShownAsEscapes) {
    const std::pair<QString, QString> cases[] = {
        {QString::fromUtf8("\x1B]0;pwned\x07.png"), "\\e]0;pwned\\a.png"},
        {QString::fromUtf8("\x1B[2J.png"), "\\e[2J.png"},
        {QString::fromUtf8("cr\r.png"), "cr\\r.png"},
        {QString::fromUtf8("new\nline\t.png"), "new\\nline\\t.png"},
        {QString::fromUtf8("\xC2\x9B" "31m.png"), "\\x9b31m.png"},  // C1 CSI
        {QString::fromUtf8("nul\x01\x7F.png"), "nul\\x01\\x7f.png"},
        {QString::fromUtf8("line\xE2\x80\xA8.png"), "line\\u2028.png"},
        {pathFromNative("\xFF\xFE.png"), "\\xff\\xfe.png"},
        {QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD.png"),
         QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD.png")},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(shownText(text), shown) << shown.toStdString();
    }
}

TEST(FileNames, DroppedUrlsAndDialogChoicesNameTheFileTheyShow) {
    NativeTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    writeNative(folder + "/\xFF.png", "stray");
    const QString stray = pathFromNative(folder + "/\xFF.png");
    EXPECT_EQ(pathFromUrl(QUrl::fromEncoded("file://" + folder.toPercentEncoding("/") + "/%FF.png")), stray);

    // Qt's dialog shows the stray byte as U+FFFD, and hands over that name.
    const QString shown = dir.filePath(QString::fromUtf8("\xEF\xBF\xBD.png"));
    EXPECT_EQ(pathOfShownName(shown), stray);
    EXPECT_EQ(pathOfShownName(dir.filePath("plain.png")), dir.filePath("plain.png"));
    // Beside a file really named so, either may have been chosen.
    writeNative(folder + "/\xEF\xBF\xBD.png", "namesake");
    EXPECT_THROW((void)pathOfShownName(shown), ConversionError);
}

class HostileInput : public testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QByteArray native(const QByteArray& name) const { return QFile::encodeName(dir_.path()) + '/' + name; }
    NativeTemporaryDir dir_;
};

// A name that is not UTF-8 beside its U+FFFD namesake: each is exactly itself.
TEST_F(HostileInput, NameThatIsNotUtf8ConvertsThatFile) {
    const QImage stray = test::noiseImage(30, 20, 1);
    writeNative(native("\xFF.png"), pngOf(stray));
    writeNative(native("\xEF\xBF\xBD.png"), pngOf(test::noiseImage(30, 20, 2)));

    const CliResult result = test::runCliWithBytes({"convert", native("\xFF.png")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_TRUE(existsNative(native("\xFF.png.ham")));
    EXPECT_FALSE(existsNative(native("\xEF\xBF\xBD.png.ham")));
    const ham::Frame expected = Picture::load(pathFromNative(native("\xFF.png"))).frame();
    EXPECT_EQ(test::asBytes(readNative(native("\xFF.png.ham"))), *ham::encodeHamFile(expected));

    // Missing, it is reported as such, the stray byte shown escaped.
    const CliResult missing = test::runCliWithBytes({"convert", native("\xFE.png")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("\\xfe.png: Unable to open file")) << missing.err.toStdString();
}

// True when the text holds a control character other than the newlines ending its lines.
bool holdsControlCharacters(const QString& text) {
    for (const QChar c : text) {
        if (c != QLatin1Char('\n') && (c.category() == QChar::Other_Control || c.isSurrogate())) {
            return true;
        }
    }
    return false;
}

TEST_F(HostileInput, ControlCharactersReachNoMessageRaw) {
    const QByteArray names[] = {"\x1B]0;pwned\x07.png", "\x1B[2J.png", "cr\r.png", "\xC2\x9B" "31m.png",
                                "new\nline.png", "\xFF\x1B.png"};
    ASSERT_TRUE(QDir(dir_.path()).mkpath("a"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("b"));
    for (const QByteArray& name : names) {
        const QByteArray file = native(name);
        const QList<QList<QByteArray>> commands = {
            {"convert", file},                                            // cannot be opened
            {"convert", "-o", file, native("x.png")},                     // no such output folder
            {"convert", "-o", native(""), native("a/") + name, native("b/") + name},  // same output
            {"preview", file, native("out.png")},
            {"compare", file, file + ".ham"},
            {name},                          // an unknown command
            {"convert", "-" + name},         // unknown options, from a file picked up by "convert *"
            {"convert", "--" + name + "=1"},
        };
        for (const QList<QByteArray>& arguments : commands) {
            const CliResult result = test::runCliWithBytes(arguments);
            const std::string shown = shownText(pathFromNative(arguments.join(' '))).toStdString();
            EXPECT_NE(result.exitCode, 0) << shown;
            EXPECT_FALSE(holdsControlCharacters(result.err)) << shown << ": " << result.err.toStdString();
            EXPECT_TRUE(result.err.contains('\\')) << shown << ": " << result.err.toStdString();
        }
    }
}

// With its standard streams closed, no file of the program may take their place:
// failure messages would then be written into it.
TEST_F(HostileInput, ClosedStandardStreamsTakeNoFile) {
    QList<QByteArray> arguments{"convert", "--jobs", "4"};
    std::vector<QString> good;
    for (int i = 0; i < 6; ++i) {
        good.push_back(path(QString("good%1.png").arg(i)));
        ASSERT_TRUE(test::noiseImage(40, 30, static_cast<unsigned>(i)).save(good.back()));
        arguments << QFile::encodeName(good.back()) << QFile::encodeName(path(QString("missing%1.png").arg(i)));
    }
    for (int round = 0; round < 3; ++round) {
        const CliResult result = test::runCliWithBytes(arguments, [] {
            ::close(0);
            ::close(1);
            ::close(2);
        });
        EXPECT_EQ(result.exitCode, 1);
        for (const QString& picture : good) {
            EXPECT_EQ(test::asBytes(test::readFile(hamPathFor(picture))),
                      *ham::encodeHamFile(Picture::load(picture).frame()));
        }
    }
}

// The output's name may take all 255 bytes a name may have: the temporary file beside it is named apart.
TEST_F(HostileInput, LongestOutputNameIsWritten) {
    const QString picture = path(QString(247, 'p') + ".png");
    ASSERT_TRUE(test::noiseImage(10, 10, 2).save(picture));
    const CliResult result = test::runCli({"convert", picture});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(QFileInfo(hamPathFor(picture)).size(), static_cast<qint64>(ham::kFileSize));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// More jobs than the descriptor limit allows threads for: brought down, and every picture converted.
TEST_F(HostileInput, JobsAreBroughtDownToWhatTheDescriptorsAllow) {
    QStringList pictures;
    for (int i = 0; i < 60; ++i) {
        pictures << path(QString("p%1.png").arg(i));
        ASSERT_TRUE(test::noiseImage(8, 8, static_cast<unsigned>(i)).save(pictures.back()));
    }
    for (const char* jobs : {"600", "2147483647"}) {
        const CliResult result = test::runCli(QStringList{"convert", "--jobs", jobs} + pictures, [] {
            const rlimit few{64, 64};
            ::setrlimit(RLIMIT_NOFILE, &few);
        });
        EXPECT_EQ(result.exitCode, 0) << jobs << ": " << result.err.toStdString();
        for (const QString& picture : pictures) {
            EXPECT_TRUE(QFile::exists(hamPathFor(picture))) << picture.toStdString();
            QFile::remove(hamPathFor(picture));
        }
    }
}

// SIGTERM mid-batch: the pictures at work stop, no temporary file is left, every
// output there is whole, and the program ends by the signal.
TEST_F(HostileInput, SignalStopsTheBatchLeavingNothingHalfDone) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QTemporaryDir folder;
        QStringList pictures;
        for (int i = 0; i < 30; ++i) {
            pictures << folder.filePath(QString("p%1.png").arg(i));
            ASSERT_TRUE(test::noiseImage(600, 400, static_cast<unsigned>(i)).save(pictures.back()));
        }
        QProcess process;
        process.start(QStringLiteral(HAMCONV_CLI_PATH), QStringList{"convert", "--quiet", "--jobs", "2"} + pictures);
        ASSERT_TRUE(process.waitForStarted());
        while (!QFile::exists(hamPathFor(pictures[0])) && process.state() == QProcess::Running) {
            QThread::msleep(2);
        }
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(10'000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(process.exitCode(), signal);

        int whole = 0;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden)) {
            if (name.endsWith(".png")) {
                continue;
            }
            ASSERT_TRUE(name.endsWith(".png.ham")) << name.toStdString();
            EXPECT_EQ(QFileInfo(folder.filePath(name)).size(), static_cast<qint64>(ham::kFileSize));
            ++whole;
        }
        EXPECT_GE(whole, 1);
        EXPECT_LT(whole, pictures.size());
    }
}

// AddressSanitizer reserves terabytes of address space for itself: no program
// built with it starts under a limit on the address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

// ---- Files that cost more than they hold, or lie about their size, and other
// answers each in the words of the others.

QString hostileFile(const char* name) { return QStringLiteral(HAMCONV_TEST_DATA_DIR "/hostile/") + QLatin1String(name); }

struct ExpectedAnswer {
    const char* name;
    const char* message;
};

TEST(CostlyFiles, AreRefusedBeforeDecodingWithTheirReason) {
    const ExpectedAnswer cases[] = {
        // 8192 x 8192 pixels: more than these decoders make in two seconds, refused whatever the bytes.
        {"flat-8192.avif", "Picture too large to decode: 8192 x 8192 pixels, 48.0 megapixels at most"},
        {"flat-8192.heic", "Picture too large to decode: 8192 x 8192 pixels, 48.0 megapixels at most"},
        {"flat-8192.jxl", "Picture too large to decode: 8192 x 8192 pixels, 48.0 megapixels at most"},
        // Real pictures as small: an A4 page at 600 dpi, a sky at 16 bits a channel, at their encoders' defaults.
        {"page-600dpi.avif", ""},
        {"page-600dpi.heic", ""},
        {"page-600dpi.jxl", ""},
        {"sky-6000x4000-16.avif", ""},
        {"sky-6000x4000-16.heic", ""},
        {"sky-6000x4000-16.jxl", ""},
        // Headers that declare 40 x 96 for frames coded far larger.
        {"coded-12000x8000-declared-40x96.avif",
         "Damaged picture: coded at 12000 x 8000 pixels where its header says 40 x 96"},
        {"coded-2048-declared-40x96.heic", "Damaged picture: coded at 2048 x 2048 pixels where its header says 40 x 96"},
    };
    for (const ExpectedAnswer& c : cases) {
        EXPECT_EQ(test::loadError(hostileFile(c.name)), QString::fromUtf8(c.message)) << c.name;
    }
}

TEST(CostlyFiles, MessagesSayWhatIsWrong) {
    QTemporaryDir dir;
    const auto tga = [](int width, int height, int footerless) {
        QByteArray header(18, '\0');
        header[2] = 2;  // true colour, uncompressed
        header[12] = char(width & 0xFF), header[13] = char(width >> 8);
        header[14] = char(height & 0xFF), header[15] = char(height >> 8);
        header[16] = 24, header[17] = 0x20;
        return header + QByteArray(std::max(footerless, width * height * 3), '\0');
    };
    const std::pair<QString, QString> cases[] = {
        // TGA's header starts as Qt's icon readers think an icon does.
        {test::writeFileIn(dir, "width-0.tga", tga(0, 16, 100)), "Damaged TGA file: its size of 0 x 16 pixels is invalid"},
        {test::writeFileIn(dir, "no-footer", tga(4, 4, 0)), "Unknown picture format"},
        {test::writeFileIn(dir, "list.iff", QByteArray("LIST\0\0\0\4ILBM")), ""},
    };
    for (const auto& [path, message] : cases) {
        if (!message.isEmpty()) {
            EXPECT_EQ(test::loadError(path), message) << path.toStdString();
        }
    }
    EXPECT_EQ(test::loadError(test::writeFileIn(dir, "named.tga", tga(4, 4, 0))), QString());

    // An ILBM inside a LIST or CAT is not taken for a HAM file of the wrong length.
    const CliResult list = test::runCli({"preview", cases[2].first, dir.filePath("out.png")});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_TRUE(list.err.contains("cannot be shown as an ILBM picture: pictures inside a LIST or CAT are not read"))
        << list.err.toStdString();
}

// A large file that is not what its name says is judged by its first bytes:
// the same answer as a small one, without reading the rest.
TEST(CostlyFiles, FileNotWhatItsNameSaysIsRefusedFromItsStart) {
    QTemporaryDir dir;
    QByteArray garbage(8192, 'x');
    const QString small = test::writeFileIn(dir, "small.png", garbage);
    const QString large = dir.filePath("large.png");
    test::writeFile(large, garbage);
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(qint64{400} << 20));  // sparse: no disk is spent on it
    file.close();
    EXPECT_FALSE(test::loadError(small).isEmpty());
    EXPECT_EQ(test::loadError(large), test::loadError(small));
    if (!kAddressSpaceLimitsWork) {
        return;
    }
    // Under a limit of 300 MB of address space the whole file could not even be held.
    const CliResult limited = test::runCli({"convert", large}, [] {
        const rlimit limit{300 << 20, 300 << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_TRUE(limited.err.contains(test::loadError(small))) << limited.err.toStdString();
}

// Under a limit on the address space, every picture of a batch is converted to
// exactly the file it gets without one, or refused for want of memory: never
// another file, never a signal, never a wait without end (runCli throws).
TEST(MemoryLimit, EveryPictureIsConvertedRightOrRefusedForWantOfMemory) {
    if (!kAddressSpaceLimitsWork) {
        GTEST_SKIP() << "built with AddressSanitizer";
    }
    QTemporaryDir dir;
    const QImage photo = test::noiseImage(1200, 900, 8).scaled(2400, 1800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QStringList pictures;
    for (const char* format : {"png", "jpg", "bmp", "tif", "webp", "ppm"}) {
        pictures << dir.filePath(QStringLiteral("photo.%1").arg(format));
        ASSERT_TRUE(photo.save(pictures.back())) << format;
    }
    for (const char* name : {"hdr-reference.png", "pq.avif", "pq-lossy.jxl", "plain.heic"}) {
        pictures << test::writeFileIn(dir, name,
                                      test::readFile(QStringLiteral(HAMCONV_TEST_DATA_DIR "/formats/") + name));
    }
    QTemporaryDir unlimited;
    ASSERT_EQ(test::runCli(QStringList{"convert", "--quiet", "-o", unlimited.path()} + pictures).exitCode, 0);
    for (const int megabytes : {150, 250, 350, 500}) {
        for (const char* jobs : {"1", "2"}) {
            QTemporaryDir out;
            const CliResult result =
                test::runCli(QStringList{"convert", "--quiet", "--jobs", jobs, "-o", out.path()} + pictures, [megabytes] {
                    const rlimit limit{rlim_t(megabytes) << 20, rlim_t(megabytes) << 20};
                    ::setrlimit(RLIMIT_AS, &limit);
                });
            const std::string at = std::to_string(megabytes) + " MB, --jobs " + jobs;
            EXPECT_LE(result.exitCode, 1) << at;
            for (const QString& picture : pictures) {
                const QString name = QFileInfo(picture).fileName() + ".ham";
                if (QFile::exists(out.filePath(name))) {
                    EXPECT_EQ(test::readFile(out.filePath(name)), test::readFile(unlimited.filePath(name)))
                        << at << ": " << name.toStdString();
                } else {
                    EXPECT_TRUE(result.err.contains(QStringLiteral("%1: Not enough memory for this picture")
                                                        .arg(QFileInfo(picture).fileName())))
                        << at << ": " << result.err.toStdString();
                }
            }
        }
    }
}

// Measuring under a limit on the address space: the figures, or "Not enough
// memory", never a process ended by a measure's failed allocation (libjxl's
// butteraugli aborts), at every limit across the band where it ran short.
TEST(MemoryLimit, CompareMeasuresOrSaysNotEnoughMemory) {
    if (!kAddressSpaceLimitsWork) {
        GTEST_SKIP() << "built with AddressSanitizer";
    }
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(test::noiseImage(640, 480, 8).save(picture));
    ASSERT_EQ(test::runCli({"convert", "-q", "--format", "ham8", "--size", "640x480", picture}).exitCode, 0);
    const QString written = picture + QStringLiteral(".iff");
    const CliResult unlimited = test::runCli({"compare", picture, written});
    ASSERT_EQ(unlimited.exitCode, 0);
    ASSERT_TRUE(unlimited.out.contains("butteraugli")) << unlimited.out.toStdString();
    int measured = 0;
    for (int megabytes = 160; megabytes <= 420; megabytes += 20) {
        const CliResult limited = test::runCli({"compare", picture, written}, [megabytes] {
            const rlimit limit{rlim_t(megabytes) << 20, rlim_t(megabytes) << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        const std::string at = std::to_string(megabytes) + " MB";
        if (limited.exitCode == 0) {
            EXPECT_EQ(limited.out, unlimited.out) << at;
            ++measured;
        } else {
            EXPECT_EQ(limited.exitCode, 1) << at;
            EXPECT_TRUE(limited.err.contains("Not enough memory for this picture")) << at << ": " << limited.err.toStdString();
        }
    }
    EXPECT_GT(measured, 0);  // the band was crossed
}

// ---- A picture cut short by another program while it is read.

// A file that gives fewer bytes than its size says, as one cut short between
// the size and the read does: sysfs attributes say 4096 and hold a line.
TEST(CutShortWhileRead, FileGivingLessThanItsSizeIsCutShort) {
    const QString attribute = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    QFile probe(attribute);
    if (!probe.open(QIODevice::ReadOnly) || probe.readAll().size() >= probe.size()) {
        GTEST_SKIP() << "no file here gives less than its size";
    }
    try {
        (void)readWholeFile(attribute, 1 << 20, QString());
        ADD_FAILURE() << "read whole";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "Damaged picture: the data is cut short");
    }
}

// A file far larger than any picture within the limits is refused before it is read.
TEST(CutShortWhileRead, FileLargerThanAnyPictureIsNotRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(qint64{1} << 30));  // sparse: nothing is written
    file.close();
    try {
        (void)Picture::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "Picture file too large");
    }
}

// Truncated by another thread at any moment of the load: the picture converts or
// is refused with a message, and the process lives on.
TEST(CutShortWhileRead, TruncationDuringTheLoadFailsOnlyThatPicture) {
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    const QByteArray jpeg = test::jpegOf(test::noiseImage(1600, 1200, 3), false, 95);
    for (int round = 0; round < 8; ++round) {
        test::writeFile(path, jpeg);
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
            EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), jpeg.size() / 3), 0);
        });
        try {
            const Picture picture = Picture::load(path);
            EXPECT_EQ(picture.viewImage().size(), QSize(ham::kFrameWidth, ham::kFrameHeight));
        } catch (const ConversionError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
        cutter.join();
    }
}

}  // namespace
}  // namespace hamconv
