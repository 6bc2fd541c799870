/* A stand-in for a Windows contest logger: puts commands on the clipboard as
 * CF_TEXT the way loggers do (OpenClipboard, EmptyClipboard,
 * SetClipboardData, CloseClipboard), from the thread that runs its window.
 *
 *   wine_logger.exe COUNT INTERVAL_MS TEXT [TEXT...]
 *
 * Sets COUNT commands, INTERVAL_MS apart, taking the TEXTs in turn. Prints
 * "ready" once its window exists, then "set N" after each command it set
 * (or "busy N" when the clipboard could not be opened; it tries again on its
 * next timer tick), and "done" at the end.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int count;
static int sent;
static int texts;
static char** text;

static int SetText(HWND window, const char* s) {
    if (!OpenClipboard(window)) return 0;
    EmptyClipboard();
    size_t size = strlen(s) + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory != NULL) {
        memcpy(GlobalLock(memory), s, size);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_TEXT, memory) == NULL) GlobalFree(memory);
    }
    CloseClipboard();
    return 1;
}

static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER) {
        if (sent == count) {
            KillTimer(window, 1);
            printf("done\n");
            fflush(stdout);
            PostQuitMessage(0);
            return 0;
        }
        if (SetText(window, text[sent % texts])) {
            ++sent;
            printf("set %d\n", sent);
        } else {
            printf("busy %d\n", sent + 1);
        }
        fflush(stdout);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: wine_logger COUNT INTERVAL_MS TEXT [TEXT...]\n");
        return 2;
    }
    count = atoi(argv[1]);
    const int interval = atoi(argv[2]);
    texts = argc - 3;
    text = argv + 3;

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = Procedure;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "ZorStandInLogger";
    if (!RegisterClassA(&wc)) return 1;
    HWND window = CreateWindowA("ZorStandInLogger", "Stand-in logger", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                                NULL, wc.hInstance, NULL);
    if (window == NULL) return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    printf("ready\n");
    fflush(stdout);
    SetTimer(window, 1, (UINT)interval, NULL);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
