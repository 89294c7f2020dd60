#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace hamconv {

// A failure of a conversion, with a message meant for the user. The window
// shows the message alone; the command line adds the reason the system gave,
// when there is one.
class ConversionError : public std::exception {
public:
    explicit ConversionError(QString message, QString reason = {})
        : message_(std::move(message)), reason_(std::move(reason)), utf8_(message_.toUtf8()) {}

    // The messages for files that cannot be opened or written, the same everywhere.
    static ConversionError unableToOpen(const QString& path, QString reason = {}) {
        return ConversionError(QStringLiteral("Unable to open file \"%1\"").arg(path), std::move(reason));
    }
    static ConversionError unableToWrite(const QString& path, const QString& reason) {
        return ConversionError(QStringLiteral("Unable to write file \"%1\": %2").arg(path, reason));
    }

    const QString& message() const noexcept { return message_; }
    const QString& reason() const noexcept { return reason_; }
    // "MESSAGE: REASON", or the message alone when there is no reason.
    QString messageWithReason() const {
        return reason_.isEmpty() ? message_ : message_ + QStringLiteral(": ") + reason_;
    }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QString reason_;
    QByteArray utf8_;
};

}  // namespace hamconv
