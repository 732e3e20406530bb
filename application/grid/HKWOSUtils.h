#pragma once
// HKWOSUtils: which operating-system version the program runs on, read once
// per process from the system's version file (a property list with a
// "ProductVersion" string) the first time it is asked. The grid cell asks
// usingLion to decide whether its no-download mark needs converting to
// backing pixels.
//
// Linux has no such file, so both flags stay false and versionString is
// null; tests hand a file of their own to initialize or readVersionFile.
// Safe from any thread.
#include <QString>

class HKWOSUtils {
public:
    static inline const QString SystemVersionFilePath =
        QStringLiteral("/System/Library/CoreServices/SystemVersion.plist");

    struct Version {
        QString versionString;   // null when the file or the key is missing
        bool usingLion = false;           // 10.7.x
        bool usingMountainLion = false;   // 10.8.x
    };

    // Reads the version file. Runs once: the first call (or the first
    // question below, which reads SystemVersionFilePath) decides for the
    // whole process, and later calls change nothing.
    static void initialize(const QString& versionFilePath = SystemVersionFilePath);

    static bool usingLion();
    static bool usingMountainLion();
    static QString versionString();

    // What a version file says, without keeping it: major and minor number
    // from the "ProductVersion" text split at "." (major 10 when there is no
    // part, minor 0 when there are fewer than two; further parts unused).
    static Version readVersionFile(const QString& path);
};
