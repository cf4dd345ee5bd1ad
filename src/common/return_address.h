#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tesmo::returnaddress {

// The one form of an application's return address that both sides compare:
// scheme and host in lower case, escapes normalised (upper-case hex,
// unreserved characters decoded), the scheme's default port dropped and dot
// segments removed.
QUrl normalised(QUrl url);

// The normal form as text, or none when the text is no absolute address.
std::optional<QString> normalText(const QString &text);

} // namespace tesmo::returnaddress
