/*
 * Builds the critical message box for a failed start, with one text for an unreachable keyring and
 * a general one for other causes.
 */
#include "startup_failure_dialog.h"

#include <QPushButton>

namespace tesmo {

StartupFailureDialog::StartupFailureDialog(Cause cause, QWidget *parent) : QMessageBox(parent)
{
    setWindowTitle(tr("Tesmo 无法启动"));
    setIcon(QMessageBox::Critical);
    if (cause == Cause::Keyring) {
        setText(tr("无法访问系统密钥环"));
        setInformativeText(
            tr("Tesmo 把登录信息保存在系统密钥环（Secret Service）中，但现在无法访问它，"
               "可能是密钥环服务没有运行，或者仍处于锁定状态。\n\n"
               "请启动并解锁 GNOME 密钥环（gnome-keyring）或 KWallet，然后重新启动 Tesmo。"));
    } else {
        setText(tr("Tesmo 无法启动"));
        setInformativeText(tr("启动时发生了意外错误。请重新启动 Tesmo。"));
    }
    QPushButton *quit = addButton(tr("退出"), QMessageBox::RejectRole);
    // Enter, Escape and closing the window all count as pressing this one button.
    setDefaultButton(quit);
    setEscapeButton(quit);
}

} // namespace tesmo
