#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace hamconv {

// A failure of a conversion, with a message meant for the user.
class ConversionError : public std::exception {
public:
    explicit ConversionError(QString message)
        : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    // The messages for files that cannot be opened or written, the same everywhere.
    static ConversionError unableToOpen(const QString& path) {
        return ConversionError(QStringLiteral("Unable to open file \"%1\"").arg(path));
    }
    static ConversionError unableToWrite(const QString& path, const QString& reason) {
        return ConversionError(QStringLiteral("Unable to write file \"%1\": %2").arg(path, reason));
    }

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

}  // namespace hamconv
