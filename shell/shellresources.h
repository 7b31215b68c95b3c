#ifndef SHELLRESOURCES_H
#define SHELLRESOURCES_H

// The shell's resources (QML pages, style sheet, icons) live in a static
// library, where nothing pulls them in by itself: whoever needs them first
// registers them, once per process.
namespace ShellResources {
void init();
}

#endif // SHELLRESOURCES_H
