/* A stand-in for a Windows contest logger driving a WinKeyer on a COM port,
 * in the order N1MM Logger+ does: the port at 1200 baud 8N2 with DTR and RTS
 * raised, three null commands, an echo test, host open, load defaults (serial
 * echo on), a message, the status bytes watched, and clear buffer.
 *
 *   wine_winkey_host.exe PORT WPM MESSAGE LONG_MESSAGE
 *
 * Prints one line per step, on standard output:
 *   call NAME ok | call NAME fail ERROR | call NAME timeout
 *                            a Win32 call on the port; where one fails, it
 *                            goes on as far as the keyer can still be driven
 *   version N                host open's answer
 *   echo C                   a character the keyer says it has sent
 *   status XX                a status byte (0xC0 and up)
 *   sent                     MESSAGE echoed whole and the keyer idle
 *   clear                    LONG_MESSAGE's first echo came and six units
 *                            more: clear buffer (0A) goes now
 *   cleared                  and the keyer is idle again
 *   done                     host close sent
 *   error TEXT               the keyer did not answer as a WinKeyer must;
 *                            exit code 1
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "winkeyer_comm_state.h"

#define STATUS_BUSY 0x04
#define WAIT_MS 30000

static HANDLE port;
static OVERLAPPED reading;
static int status = 0xC0;
static int echoed;

static void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

static void Call(const char* name, BOOL ok) {
    if (ok)
        Say("call %s ok", name);
    else
        Say("call %s fail %lu", name, GetLastError());
}

static void Fail(const char* text) {
    Say("error %s", text);
    exit(1);
}

static void Send(const void* bytes, DWORD size) {
    OVERLAPPED writing;
    memset(&writing, 0, sizeof writing);
    writing.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD done = 0;
    if (!WriteFile(port, bytes, size, &done, &writing)) {
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(port, &writing, &done, TRUE))
            Fail("write failed");
    }
    CloseHandle(writing.hEvent);
    if (done != size) Fail("short write");
}

/* The next byte from the keyer, or -1 after timeout_ms. Status bytes are
 * reported as they pass. */
static int NextRead(DWORD timeout_ms);

static int Next(DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        int byte = NextRead(timeout_ms);
        if (byte >= 0 || GetTickCount() - start > timeout_ms) return byte;
    }
}

/* One read: a byte, or -1 when the read's own timeout ends it empty. */
static int NextRead(DWORD timeout_ms) {
    unsigned char byte;
    DWORD got = 0;
    ResetEvent(reading.hEvent);
    if (!ReadFile(port, &byte, 1, &got, &reading)) {
        if (GetLastError() != ERROR_IO_PENDING) Fail("read failed");
        if (WaitForSingleObject(reading.hEvent, timeout_ms) != WAIT_OBJECT_0) {
            CancelIo(port);
            GetOverlappedResult(port, &reading, &got, TRUE);
            if (got != 1) return -1;
        } else if (!GetOverlappedResult(port, &reading, &got, FALSE)) {
            Fail("read failed");
        }
    }
    if (got != 1) return -1;
    if ((byte & 0xC0) == 0xC0) {
        status = byte;
        Say("status %02X", byte);
    }
    return byte;
}

/* The answer to an admin command: the first byte that is neither status nor
 * a speed pot report. */
static int Answer(void) {
    for (;;) {
        int byte = Next(WAIT_MS);
        if (byte < 0) return -1;
        if ((byte & 0xC0) != 0xC0 && (byte & 0xC0) != 0x80) return byte;
    }
}

/* Reads until `echoes` characters have been echoed and, if `idle`, the
 * keyer is not busy. */
static void Until(int echoes, int idle) {
    DWORD start = GetTickCount();
    while (echoed < echoes || (idle && (status & STATUS_BUSY))) {
        if (GetTickCount() - start > 4 * WAIT_MS) Fail("keyer never idle");
        int byte = Next(WAIT_MS);
        if (byte < 0) Fail("keyer silent");
        if (byte < 0x80) {
            ++echoed;
            Say("echo %c", byte);
        }
    }
}

/* Does the comm-event wait see the keyer's answer to an echo test? */
static void EventWait(void) {
    Call("SetCommMask", SetCommMask(port, EV_RXCHAR));
    OVERLAPPED waiting;
    memset(&waiting, 0, sizeof waiting);
    waiting.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD events = 0;
    BOOL ok = WaitCommEvent(port, &events, &waiting);
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        Call("WaitCommEvent", FALSE);
    } else {
        static const unsigned char echo[] = {0x00, 0x04, 0x5A};
        Send(echo, sizeof echo);
        if (!ok && WaitForSingleObject(waiting.hEvent, 5000) != WAIT_OBJECT_0) {
            Say("call WaitCommEvent timeout");
            SetCommMask(port, 0); /* ends the pending wait */
        } else {
            DWORD size;
            Call("WaitCommEvent", ok || (GetOverlappedResult(port, &waiting, &size, FALSE) && (events & EV_RXCHAR)));
        }
        if (Answer() != 0x5A) Fail("no echo of the event test");
    }
    CloseHandle(waiting.hEvent);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: wine_winkey_host PORT WPM MESSAGE LONG_MESSAGE\n");
        return 2;
    }
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\%s", argv[1]);
    port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        Say("call CreateFile fail %lu", GetLastError());
        return 1;
    }
    Say("call CreateFile ok");
    reading.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);

    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    Call("GetCommState", GetCommState(port, &dcb));
    WinkeyerCommState(&dcb);
    dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    Call("SetCommState", SetCommState(port, &dcb));
    /* A read returns as soon as a byte is there, or after 100 ms. */
    COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 100, 0, 1000};
    Call("SetCommTimeouts", SetCommTimeouts(port, &timeouts));
    Call("EscapeCommFunction SETDTR", EscapeCommFunction(port, SETDTR));
    Call("EscapeCommFunction SETRTS", EscapeCommFunction(port, SETRTS));
    DWORD modem = 0;
    Call("GetCommModemStatus", GetCommModemStatus(port, &modem));
    Call("PurgeComm", PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));

    static const unsigned char nulls[] = {0x13, 0x13, 0x13};
    Send(nulls, sizeof nulls);
    static const unsigned char echo[] = {0x00, 0x04, 0x55};
    Send(echo, sizeof echo);
    if (Answer() != 0x55) Fail("no echo");
    static const unsigned char open[] = {0x00, 0x02};
    Send(open, sizeof open);
    int version = Answer();
    if (version < 0) Fail("no version");
    Say("version %d", version);
    EventWait();

    /* Load defaults: mode register with serial echo (bit 2), the speed,
     * sidetone, weight 50, lead and tail 0 (the keyer's own), min speed 10,
     * range 25, no extension, no compensation, no Farnsworth, switch point 50,
     * ratio 50, pin configuration PTT and key 1, no pot. */
    const unsigned char defaults[] = {0x0F, 0x04, (unsigned char)atoi(argv[2]), 0x05, 50, 0, 0, 10, 25,
                                      0, 0, 0, 50, 50, 0x05, 0xFF};
    Send(defaults, sizeof defaults);
    static const unsigned char ask[] = {0x15};
    Send(ask, sizeof ask);

    echoed = 0;
    Send(argv[3], (DWORD)strlen(argv[3]));
    Until((int)strlen(argv[3]), 1);
    Say("sent");

    echoed = 0;
    Send(argv[4], (DWORD)strlen(argv[4]));
    Until(1, 0);
    /* Six units on, an element of the next character is being keyed (the
     * dah of L in DL1ABC): clear it away. */
    Sleep(6 * 1200 / atoi(argv[2]));
    static const unsigned char clear[] = {0x0A};
    Say("clear");
    Send(clear, sizeof clear);
    /* Echoes already under way may still come; the buffer's rest must not. */
    int echoes = echoed;
    while (status & STATUS_BUSY) {
        int byte = Next(WAIT_MS);
        if (byte < 0) Fail("keyer busy after clear buffer");
        if (byte < 0x80) {
            Say("echo %c", byte);
            if (++echoes > 2) Fail("the buffer went on after clear buffer");
        }
    }
    Say("cleared");

    static const unsigned char close[] = {0x00, 0x03};
    Send(close, sizeof close);
    Sleep(200);
    CloseHandle(port);
    Say("done");
    return 0;
}
