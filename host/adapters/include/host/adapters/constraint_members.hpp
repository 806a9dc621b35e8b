// A constraint's members set from what it is made of: a loaded constraint's
// from its JSON "content", a two-column constraint's from the column records
// of the pair it learns.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <utility>

namespace host {
namespace nb = nanobind;

// A loaded constraint's members from its JSON "content": each named attribute
// set to content.get(name) (None when the document lacks it).
inline void adopt_members(nb::handle self, nb::handle content, std::initializer_list<const char*> names) {
    nb::object get = content.attr("get");
    for (const char* name : names) nb::setattr(self, name, get(name));
}

// A two-column constraint learning a pair: "source_column", "target_column"
// and "columns" set from the two column records' names, which it returns.
inline std::pair<nb::object, nb::object> adopt_pair_columns(nb::handle self, nb::handle source_column,
                                                            nb::handle target_column) {
    nb::object source = source_column.attr("name");
    nb::object target = target_column.attr("name");
    nb::setattr(self, "source_column", source);
    nb::setattr(self, "target_column", target);
    nb::list columns;
    columns.append(source);
    columns.append(target);
    nb::setattr(self, "columns", columns);
    return {source, target};
}

}  // namespace host
