// The file layer on Windows: the image and output files through the Win32 file functions.
// Not written yet: a Windows build stops here with a clear message.
#error "The Windows file layer is not written yet"
