#pragma once

#include <QMessageBox>

namespace tesmo {

// Shown instead of the main window when start-up cannot complete; its only
// way out ends the program.
class StartupFailureDialog : public QMessageBox
{
    Q_OBJECT

public:
    enum class Cause
    {
        Keyring, // the Secret Service is missing, locked or failed
        Other,
    };

    explicit StartupFailureDialog(Cause cause, QWidget *parent = nullptr);
};

} // namespace tesmo
