// The program's version texts, in one place for both forms of its version information: the
// block that platform/version/ownversion.cpp builds for Linux and the resource that
// platform/version/version.rc gives windres for Windows. Plain narrow literals (ASCII), so that
// the resource compiler's preprocessor takes them too.
#pragma once

#define QUELMORAY_COMPANY_NAME "Velmorak"
#define QUELMORAY_FILE_DESCRIPTION "Sandreval, SAVE_SET to files"
#define QUELMORAY_PRODUCT_VERSION_TEXT "1.0.0.0"
#define QUELMORAY_PRODUCT_VERSION_PARTS 0, 2, 0, 2
#define QUELMORAY_COMMENTS "Lists and extracts the files of OpenVMS BACKUP save sets on tape images"
