// Program path and version information on Windows: Windows' own functions.
// Not written yet: a Windows build stops here with a clear message.
#error "The Windows version information layer is not written yet"
