// The binding of the export commands and the archive exports to an
// experiment document: the callback records the exports read, filled from
// the document's areas, thermometer and pictures, and the writers of the
// experiment's export section.
#pragma once

#include "processing/exports.h"

namespace verdilux {

class TExpData;

// The records read the document when called; it must outlive them.
TExportAreas exportAreasOf(TExpData& doc);
TExportThermo exportThermoOf(TExpData& doc);
TExportResults exportResultsOf(TExpData& doc);

// Installs the numeric tables and the image exports of this library as the
// writers of the experiment's export section (start-up).
void installExperimentExports();

}  // namespace verdilux
