#pragma once

#include "program/service_program.h"

#include <QStringList>

// One function per command; each gets the program name and the command's own
// arguments, and returns the exit status.
namespace tesmo::service::cli {

int serve(const QStringList &arguments, const ProgramSwitches &switches);
int addApplication(const QStringList &arguments);
int addUser(const QStringList &arguments, const ProgramSwitches &switches);
int send(const QStringList &arguments);

} // namespace tesmo::service::cli
