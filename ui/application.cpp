#include "ui/application.h"

#include "conversion/conversion_error.h"
#include "conversion/file_names.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace hamconv {

QString PictureError::report() const {
    const QString text = messageWithReason();
    const bool named = message().contains(QLatin1Char('"') + picture_ + QLatin1Char('"'));
    return named ? text : picture_ + QStringLiteral(": ") + text;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(QIcon(QStringLiteral(":/hamconv/hamconv.png")));
}

void Application::runHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const PictureError& e) {
        showError(e.message(), e.details());
    } catch (const ConversionError& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
}

QString Application::errorTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString Application::errorText(const QString& message) {
    // Names in the message are shown with their control characters escaped.
    const QString shown = shownText(message);
    const QString sentence = shown.endsWith(QLatin1Char('.')) ? shown : shown + QLatin1Char('.');
    return sentence + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

void Application::showError(const QString& message, const QString& details) {
    QMessageBox box(QMessageBox::Critical, errorTitle(), errorText(message), QMessageBox::Ok | QMessageBox::Cancel,
                    activeWindow());
    // A file's name is text, never markup, whatever it holds.
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty()) {
        // Qt gives no plain-text setting for this part: the text goes in as markup that shows it as it is.
        // Line by line: the breaks between them are the box's, any other control character is escaped.
        QStringList lines = details.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            line = shownText(line);
        }
        box.setInformativeText(Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpaceNormal));
    }
    if (box.exec() == QMessageBox::Cancel) {
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
}

}  // namespace hamconv
