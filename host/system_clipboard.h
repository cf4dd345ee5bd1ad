/*
 * Declares the Clipboard implementation that writes through Qt's application clipboard.
 */
#pragma once

#include "platform/url_opener.h"

namespace tesmo {

class SystemClipboard : public Clipboard
{
public:
    void setText(const QString &text) override;
};

} // namespace tesmo
