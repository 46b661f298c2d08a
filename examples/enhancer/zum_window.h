// The enhancer's main window as the plug-in meets it: class "ZUM_WINDOW", title
// "ZUM for Bramblecrest". A restore command shows it (after an optional delay, to play a slow
// enhancer); closing it only hides it. Shared by the example enhancer and the test stand-in.
#pragma once

#include <windows.h>

extern const char kZumWindowClass[];
extern const char kZumWindowTitle[];

// Registers a window class that behaves as the enhancer's window, under any class name.
bool RegisterZumWindowClass(HINSTANCE instance, const char* className);

// Created hidden. Messages the window does not handle itself go to `next` when given.
HWND CreateZumWindow(HINSTANCE instance, const char* className, const char* title,
                     WNDPROC next, int width, int height);

void SetZumRestoreDelay(HWND window, UINT milliseconds);
int ZumRestoreCommandsSeen(HWND window);  // WM_SYSCOMMAND SC_RESTORE with lParam 0
