// The program's icon: a tape reel unwinding onto a text page, painted in code.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
