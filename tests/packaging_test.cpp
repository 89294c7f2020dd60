// What the package and the documents say about the programs agrees with the
// programs: the desktop entry's picture types, the bash completion's options,
// encoders and extensions, the man pages' options, and the command line's
// document; and the documents' links lead somewhere.

#include "conversion/reading/picture_formats.h"
#include "conversion/reading/picture.h"
#include "conversion/encoding/quality_encoder.h"
#include "tests/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace hamconv {
namespace {

// Every extension the tool reads pictures by, from the formats' table the loader reads.
const QStringList kPictureExtensions =
    QString::fromStdString(pictureExtensions()).split(QLatin1Char(' '), Qt::SkipEmptyParts);

QString readText(const QString& path) { return QString::fromUtf8(test::readFile(path)); }

// The value of "key=" in the desktop entry, or of local key="..." in the completion script.
QString valueOf(const QString& text, const QString& pattern) {
    // MultilineOption makes ^ and $ match at each line, and only the first match in the text
    // counts. A key that isn't there gives a null string, so a test comparing it with a non-empty
    // value fails.
    const QRegularExpressionMatch match = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Whether the tool takes a file with this extension for a picture: an empty
// file is refused as damaged, but not for its extension.
bool toolReadsExtension(const QString& extension) {
    // The rules hold for the whole process and stay set after this returns.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));  // the empty file's complaints
    QTemporaryDir dir;
    // The extension comes without its dot: "png" gives "empty.png".
    const QString path = dir.filePath(QStringLiteral("empty.") + extension);
    test::writeFile(path, {});
    try {
        Picture::load(path);
    } catch (const ConversionError& e) {
        // The answer hangs on this exact text, which must stay the same as the loader's. A refusal
        // in other words counts as reading the extension.
        return e.message() != QStringLiteral("Unknown picture extension");
    }
    return true;
}

// Gathers the options from the "Options:" heading on, so that those named earlier, as in a usage
// line, don't count by themselves. Without that heading indexOf gives -1, and mid(-1) keeps the
// whole text.
QStringList longOptionsIn(const QString& help) {
    QStringList options;
    const QString optionsPart = help.mid(help.indexOf(QStringLiteral("\nOptions:")));
    // A name ends at the first character that is neither a lower-case letter nor a hyphen:
    // "--dither 1" gives "--dither".
    for (const auto& match : QRegularExpression(QStringLiteral("(--[a-z][a-z-]*)")).globalMatch(optionsPart)) {
        options.append(match.captured(1));
    }
    // One option's description may name another, which would then be checked twice.
    options.removeDuplicates();
    return options;
}

// Runs the program itself and returns its standard output. A timeout or a failing exit code is
// recorded without stopping the test, so callers assert that a known option is there before they
// trust the list.
QString helpOf(const QString& program) {
    QProcess process;
    process.start(program, {QStringLiteral("--help")});
    EXPECT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Whether the word stands alone, with no lower-case letter or hyphen touching it. "--raw" is thus
// not found in "--raw-data", which would otherwise hide a missing option. The ends of the text,
// line breaks, quotes and digits all count as borders.
bool containsWord(const QString& text, const QString& word) {
    return text.contains(QRegularExpression(QStringLiteral("(^|[^a-z-])") + QRegularExpression::escape(word) +
                                            QStringLiteral("($|[^a-z-])")));
}

TEST(DesktopEntry, OpensThePictureItIsGiven) {
    const QString entry = readText(QStringLiteral(HAMCONV_DESKTOP_FILE));
    // valueOf takes the first match, so the main group's Exec must stand before those of the
    // actions. %f stands for the one file the desktop passes.
    EXPECT_EQ(valueOf(entry, QStringLiteral("^Exec=(.*)$")), QStringLiteral("hamconv %f"));
    EXPECT_EQ(valueOf(entry, QStringLiteral("^Icon=(.*)$")), QStringLiteral("hamconv"));
}

// Right-click on the launcher offers the best encoder, plain and dithered.
TEST(DesktopEntry, OffersTheBestEncoderAsActions) {
    const QString entry = readText(QStringLiteral(HAMCONV_DESKTOP_FILE));
    EXPECT_EQ(valueOf(entry, QStringLiteral("^Actions=(.*)$")), QStringLiteral("best;best-dithered;"));
    // Cuts the text at the action's heading, so that the first Name or Exec found is the action's
    // and not the main group's. The closing bracket in the heading keeps "best" from matching
    // "best-dithered".
    const auto action = [&](const QString& id, const QString& key) {
        const QString section = entry.mid(entry.indexOf(QStringLiteral("[Desktop Action %1]").arg(id)));
        return valueOf(section, QStringLiteral("^%1=(.*)$").arg(key));
    };
    EXPECT_EQ(action(QStringLiteral("best"), QStringLiteral("Name")), QStringLiteral("Convert with best quality"));
    EXPECT_EQ(action(QStringLiteral("best"), QStringLiteral("Exec")), QStringLiteral("hamconv --encoder best %f"));
    EXPECT_EQ(action(QStringLiteral("best-dithered"), QStringLiteral("Name")),
              QStringLiteral("Convert with best quality, dithered"));
    EXPECT_EQ(action(QStringLiteral("best-dithered"), QStringLiteral("Exec")),
              QStringLiteral("hamconv --encoder best --dither 1 %f"));
}

// "Open with" lists the tool for every picture it reads, and for nothing else.
TEST(DesktopEntry, ListsThePictureTypesTheToolReads) {
    const QString entry = readText(QStringLiteral(HAMCONV_DESKTOP_FILE));
    // The list ends in a semicolon, which would otherwise give an empty last name.
    const QStringList listed = valueOf(entry, QStringLiteral("^MimeType=(.*)$")).split(';', Qt::SkipEmptyParts);
    // With an empty list the second loop below would have nothing to check and would pass.
    ASSERT_FALSE(listed.isEmpty());
    QMimeDatabase mimeTypes;

    // First direction: what the tool reads is listed. The type is looked up by the file's name
    // alone, so no such file is needed, and one listed type among those found is enough.
    for (const QString& extension : kPictureExtensions) {
        // An extension may name other programs' files too (.vst: Visio's): the picture type is the one listed.
        const QList<QMimeType> types = mimeTypes.mimeTypesForFileName(QStringLiteral("picture.") + extension);
        if (types.isEmpty()) {
            continue;  // no type of its own on the desktop (jfif)
        }
        QStringList names;
        for (const QMimeType& type : types) {
            names.append(type.name());
        }
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const QString& name) { return listed.contains(name); }))
            << "." << extension.toStdString() << " is " << names.join(" or ").toStdString() << ", not listed";
    }
    // Second direction: what is listed is read. A type passes if the tool takes at least one of
    // its suffixes, since a type may have several spellings.
    for (const QString& name : listed) {
        const QMimeType type = mimeTypes.mimeTypeForName(name);
        ASSERT_TRUE(type.isValid()) << name.toStdString() << " is not a known type";
        // The lookup follows aliases and returns the type under its main name, so a differing name
        // shows that the entry used an alias.
        EXPECT_EQ(type.name().toStdString(), name.toStdString()) << "listed by an alias";
        const QStringList suffixes = type.suffixes();
        EXPECT_TRUE(std::any_of(suffixes.begin(), suffixes.end(), toolReadsExtension))
            << name.toStdString() << ": the tool reads none of " << suffixes.join(' ').toStdString();
    }
}

class Completion : public testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the script is read afresh each time.
    const QString script = readText(QStringLiteral(HAMCONV_COMPLETION_SCRIPT));
};

TEST_F(Completion, OffersEveryLongOptionOfTheHelp) {
    const QStringList options = longOptionsIn(test::runCli({QStringLiteral("--help")}).out);
    // Guards against an empty or misread list, with which the loop would pass without checking
    // anything.
    ASSERT_TRUE(options.contains(QStringLiteral("--encoder")));
    for (const QString& option : options) {
        EXPECT_TRUE(containsWord(script, option)) << option.toStdString() << " is not completed";
    }
}

TEST_F(Completion, OffersTheEncodersOfTheProgram) {
    QStringList program;
    // The name is passed with its length, so it need not end in a null character.
    for (const auto& [name, encoder] : ham::kEncoderNames) {
        program.append(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    // Splits at single spaces and keeps empty parts, so a doubled space in the script's list makes
    // the comparison below fail.
    QStringList completed = valueOf(script, QStringLiteral("^\\s*local encoders=\"([^\"]*)\"")).split(' ');
    // Sorting both sides leaves the script free to choose its order, while a missing, extra or
    // repeated name still shows.
    program.sort();
    completed.sort();
    EXPECT_EQ(completed.join(' ').toStdString(), program.join(' ').toStdString());
}

TEST_F(Completion, OffersThePictureExtensionsTheToolReads) {
    QStringList completed = valueOf(script, QStringLiteral("^\\s*local pictures=\"([^\"]*)\"")).split(' ');
    // Tries the offered extensions on the loader itself; the comparison below then holds them
    // against the table, which also finds those the script lacks.
    for (const QString& extension : completed) {
        EXPECT_TRUE(toolReadsExtension(extension)) << "." << extension.toStdString() << " is not a picture";
    }
    QStringList expected = kPictureExtensions;
    completed.sort();
    expected.sort();
    EXPECT_EQ(completed.join(' ').toStdString(), expected.join(' ').toStdString());
}

// The pages are made from --help at build time; these catch a page left
// behind by a change to a program, and a lost part of the include files.
struct ManPageCase {
    const char* program;
    const char* page;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ManPageCase. Failures then name the page.
void PrintTo(const ManPageCase& c, std::ostream* os) { *os << c.page; }

class ManPage : public testing::TestWithParam<ManPageCase> {};

TEST_P(ManPage, DescribesEveryOptionOfTheHelpAndMore) {
    // Man pages write a literal hyphen as "\-", so "\-\-raw" must become "--raw" before the
    // options can be found.
    const QString page = readText(QStringLiteral(HAMCONV_MAN_DIR "/") + QLatin1String(GetParam().page))
                             .replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const QStringList options = longOptionsIn(helpOf(QLatin1String(GetParam().program)));
    ASSERT_TRUE(options.contains(QStringLiteral("--version")));
    for (const QString& option : options) {
        EXPECT_TRUE(containsWord(page, option)) << option.toStdString() << " is not in the page";
    }
    // These sections are looked for by their roff headings; a heading of two words is quoted
    // there.
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH OPTIONS", ".SH \"EXIT STATUS\"", ".SH EXAMPLES"}) {
        EXPECT_TRUE(page.contains(QLatin1String(section))) << section;
    }
}

// The test names go by position, so the command line's case must stay first.
INSTANTIATE_TEST_SUITE_P(Programs, ManPage,
                         testing::Values(ManPageCase{HAMCONV_CLI_PATH, "hamconv-cli.1"},
                                         ManPageCase{HAMCONV_WINDOW_PATH, "hamconv.1"}),
                         [](const auto& info) { return std::string(info.index == 0 ? "cli" : "window"); });

// ---- The documents: README.md and docs/.

const QString kSourceDir = QStringLiteral(HAMCONV_SOURCE_DIR);

TEST(Documents, CommandLineDescribesEveryCommandAndOptionOfTheHelp) {
    const QString document = readText(kSourceDir + QStringLiteral("/docs/command-line.md"));
    const QString help = test::runCli({QStringLiteral("--help")}).out;
    const QStringList options = longOptionsIn(help);
    ASSERT_TRUE(options.contains(QStringLiteral("--raw")));
    for (const QString& option : options) {
        EXPECT_TRUE(containsWord(document, option)) << option.toStdString() << " is not in docs/command-line.md";
    }
    // The commands are the text between the two headings, which needs "Commands:" to come before
    // "Options:".
    const qsizetype commandsAt = help.indexOf(QStringLiteral("\nCommands:"));
    const QString commandsPart = help.mid(commandsAt, help.indexOf(QStringLiteral("\nOptions:")) - commandsAt);
    ASSERT_TRUE(commandsPart.contains(QStringLiteral("  disk ")));
    // Takes the first word of lines indented by exactly two spaces. Deeper indented lines, such as
    // wrapped descriptions, have a third space where a letter is needed.
    for (const auto& match : QRegularExpression(QStringLiteral("\\n  ([a-z]+) ")).globalMatch(commandsPart)) {
        EXPECT_TRUE(document.contains(QStringLiteral("hamconv-cli ") + match.captured(1)))
            << match.captured(1).toStdString() << " is not in docs/command-line.md";
    }
}

// A heading's anchor as the usual Markdown renderers make it: lower case,
// punctuation dropped, spaces as hyphens.
QString anchorOf(const QString& heading) {
    // Hyphens are not merged: "What's new?" gives "whats-new", but "A & B" gives "a--b", as the
    // ampersand goes and both spaces stay.
    QString anchor;
    for (const QChar c : heading.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) {
            anchor += c;
        } else if (c == QLatin1Char(' ')) {
            anchor += QLatin1Char('-');
        }
    }
    return anchor;
}

QSet<QString> anchorsIn(const QString& markdown) {
    QSet<QString> anchors;
    for (const auto& match : QRegularExpression(QStringLiteral("^#+ (.*)$"), QRegularExpression::MultilineOption)
                                 .globalMatch(markdown)) {
        // Trimmed first, as a trailing space would become a hyphen.
        anchors.insert(anchorOf(match.captured(1).trimmed()));
    }
    return anchors;
}

TEST(Documents, EveryRelativeLinkResolves) {
    QStringList documents{kSourceDir + QStringLiteral("/README.md")};
    for (const QString& name : QDir(kSourceDir + QStringLiteral("/docs")).entryList({QStringLiteral("*.md")})) {
        documents.append(kSourceDir + QStringLiteral("/docs/") + name);
    }
    // The README and at least seven pages; a wrong directory would leave the README alone.
    ASSERT_GE(documents.size(), 8);
    int links = 0;
    for (const QString& path : documents) {
        const QString text = readText(path);
        // Matches the target after "](", so pictures count as links too.
        for (const auto& match : QRegularExpression(QStringLiteral("\\]\\(([^)\\s]+)\\)")).globalMatch(text)) {
            const QString link = match.captured(1);
            if (link.contains(QStringLiteral("://")) || link.startsWith(QStringLiteral("mailto:"))) {
                continue;
            }
            ++links;
            // "a.md#rows" gives "a.md" and "rows"; "#rows" gives an empty file name, which means
            // the document itself.
            const QString file = link.section(QLatin1Char('#'), 0, 0);
            const QString anchor = link.section(QLatin1Char('#'), 1);
            // Links are relative to the folder of the document that holds them, not to the working
            // directory.
            const QString target = file.isEmpty() ? path : QFileInfo(path).dir().filePath(file);
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString() + ": " + link.toStdString());
            EXPECT_TRUE(QFileInfo::exists(target));
            if (!anchor.isEmpty() && target.endsWith(QStringLiteral(".md"))) {
                EXPECT_TRUE(anchorsIn(readText(target)).contains(anchor));
            }
        }
    }
    // Fails if the pattern stops finding links, which would otherwise pass unnoticed.
    EXPECT_GT(links, 10);
}

}  // namespace
}  // namespace hamconv
