#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace vantrel {

// Base of every error the system raises: carries the message text shown to the user.
class EError : public std::exception {
public:
    explicit EError(QString AMessage) : FMessage(std::move(AMessage)), FWhat(FMessage.toUtf8()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
};

// The message of any exception, for log lines that follow a step prefix.
inline QString ErrorMessage(const std::exception& AError) {
    if (const auto* own = dynamic_cast<const EError*>(&AError))
        return own->Message();
    return QString::fromLocal8Bit(AError.what());
}

} // namespace vantrel
