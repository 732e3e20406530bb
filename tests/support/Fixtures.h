#pragma once
// The shared test data that no one here wrote (service responses, monitor
// EDIDs, JPEGs with metadata), found through PELORIN_FIXTURES_DIR, which
// pelorin_add_test sets for every test.
#include <QString>

namespace testsupport {

// The fixtures folder; fallback when the variable is not set (for the demos,
// which also run by hand).
inline QString fixturesDir(const QString& fallback = QString())
{
    return qEnvironmentVariable("PELORIN_FIXTURES_DIR", fallback);
}

// A file or folder inside the fixtures folder: "images/x.jpg", "edid/y.bin".
inline QString fixturePath(const QString& relativePath)
{
    return fixturesDir() + QLatin1Char('/') + relativePath;
}

} // namespace testsupport
