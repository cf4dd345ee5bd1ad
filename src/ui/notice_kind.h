#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tesmo {
namespace notice_kind {
Q_NAMESPACE
QML_NAMED_ELEMENT(NoticeKind)

// What a transient notice at the bottom of a page tells; the page picks its
// icon from it.
enum class Kind
{
    Info,
    Error
};
Q_ENUM_NS(Kind)

} // namespace notice_kind

using NoticeKind = notice_kind::Kind;

} // namespace tesmo
