/* A Windows logger's WinKeyer port under Wine, as N1MM Logger+ opens one:
 * COM9 at 1200 baud 8N2, DTR and RTS set, the modem status read, host open
 * answered with the version. Built with mingw-w64 by the test; each failure
 * is one line "FAIL what (error)", and the exit status counts them.
 *
 *   wine wine_com.exe [PORT]
 */
#include <stdio.h>
#include <windows.h>

#include "../e2e/winkeyer_comm_state.h"

static int failures;

static void check(const char* what, BOOL ok) {
    if (ok) {
        printf("ok   %s\n", what);
    } else {
        printf("FAIL %s (%lu)\n", what, GetLastError());
        ++failures;
    }
    fflush(stdout);
}

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "\\\\.\\COM9";
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    check("CreateFile", port != INVALID_HANDLE_VALUE);
    if (port == INVALID_HANDLE_VALUE) return 100;
    DCB dcb = {0};
    dcb.DCBlength = sizeof dcb;
    check("GetCommState", GetCommState(port, &dcb));
    WinkeyerCommState(&dcb);
    check("SetCommState 1200 8N2", SetCommState(port, &dcb));
    COMMTIMEOUTS timeouts = {0, 0, 5000, 0, 0};
    check("SetCommTimeouts", SetCommTimeouts(port, &timeouts));
    check("PurgeComm", PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
    check("EscapeCommFunction SETDTR", EscapeCommFunction(port, SETDTR));
    check("EscapeCommFunction SETRTS", EscapeCommFunction(port, SETRTS));
    DWORD modem = 0;
    check("GetCommModemStatus", GetCommModemStatus(port, &modem));
    printf("     modem status 0x%lx\n", modem);
    SetLastError(0);
    check("CTS, DSR and RLSD on", (modem & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)) == (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    DWORD errors = 0;
    COMSTAT status;
    check("ClearCommError", ClearCommError(port, &errors, &status));
    const unsigned char host_open[] = {0x00, 0x02};
    DWORD wrote = 0;
    check("WriteFile host open", WriteFile(port, host_open, sizeof host_open, &wrote, NULL) && wrote == 2);
    int version = -1;
    for (int tries = 0; tries < 8 && version < 0; ++tries) {
        unsigned char byte = 0;
        DWORD got = 0;
        if (!ReadFile(port, &byte, 1, &got, NULL) || got == 0) continue;
        if ((byte & 0xC0) != 0xC0) version = byte;  /* status bytes are 0xC0 and up */
    }
    printf("     version %d\n", version);
    SetLastError(0);
    check("the keyer's version byte", version == 31 || version == 23);
    check("CloseHandle", CloseHandle(port));
    printf("%d failures\n", failures);
    return failures;
}
