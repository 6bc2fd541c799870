/* The line settings a Windows logger gives a WinKeyer port, shared by the
 * Wine stand-ins (each built alone by one mingw-w64 call, so this is a header
 * of static code): 1200 baud 8N2, binary, DTR and RTS enabled, no CTS flow
 * control. Fields it does not name keep what GetCommState gave. */
#ifndef ZOR_WINKEYER_COMM_STATE_H
#define ZOR_WINKEYER_COMM_STATE_H

#include <windows.h>

static void WinkeyerCommState(DCB* dcb) {
    dcb->BaudRate = 1200;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = TWOSTOPBITS;
    dcb->fBinary = TRUE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    dcb->fOutxCtsFlow = FALSE;
}

#endif
