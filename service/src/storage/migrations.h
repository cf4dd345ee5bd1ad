#pragma once

class QSqlDatabase;
class QString;

namespace tesmo::service {

// Takes an open database's schema from the version it has to this program's,
// all steps in one transaction; a schema newer than the program is refused.
bool migrate(QSqlDatabase db, bool postgres, QString *error);

} // namespace tesmo::service
