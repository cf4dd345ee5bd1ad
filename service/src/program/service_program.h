#pragma once

#include <QStringList>

namespace tesmo::service {

// What a build of the program offers beyond the installed one: the test and
// benchmark build takes --fast-hash (the cheapest password hashing).
struct ProgramSwitches
{
    bool offerFastHashing = false;
};

// tesmo-service's command line (serve, app add, user add, send): the exit
// status. Runs inside the QCoreApplication its main made.
int runProgram(const QStringList &arguments, const ProgramSwitches &switches);

} // namespace tesmo::service
