/*
 * Converts filter entries to Qt strings, one per entry in the same order; none gives an empty
 * list.
 */
#include "QtFileFilter.h"

#include <QString>

namespace fkui {

QStringList NameFilters(const std::vector<TFileFilter>& filters) {
  QStringList names;
  for (const TFileFilter& filter : filters)
    names << QString::fromStdString(NameWithPatterns(filter));
  return names;
}

}  // namespace fkui
