#pragma once

#include <QObject>

namespace tesmo {

// What a transient notice at the bottom of a page tells; the notice picks its
// icon from it.
class NoticeKindHolder : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        Info,
        Error
    };
    Q_ENUM(Kind)
};

using NoticeKind = NoticeKindHolder::Kind;

} // namespace tesmo
