/* kelvora-send: sends one command to the printer through the link library
 * and prints what came back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamblin.h"

/* The longest command text the printer takes: its code byte and 219 bytes. */
#define MAX_COMMAND 220

/* The caller picks the stream: stdout for --help, which exits with 0, and stderr for bad
   arguments, which exit with 2. */
static void Usage(FILE* to) {
  fputs(
      "usage: kelvora-send [--port N] [--seq N] [--hex] COMMAND\n"
      "\n"
      "Opens COM<N> (1 to 255, default 1), sends COMMAND (its code byte, then its\n"
      "data; 1 to 220 bytes) framed with sequence number --seq (1 to 255, default\n"
      "45), waits for the reply and\n"
      "prints the result of WriteCommand (0 answered, -1 not) with the reply's\n"
      "data field and six status bytes in hexadecimal.\n"
      "\n"
      "  --hex      COMMAND is given as hexadecimal bytes, e.g. 35cfebe0f2e8eb09\n"
      "  COMMAND    otherwise taken as it is; \\t stands for a tab\n"
      "\n"
      "Exit status: 0 answered, 1 not answered, 2 bad arguments, 3 port not opened.\n"
      "example: kelvora-send --port 1 --seq 37 8\n",
      to);
}

/* A decimal number from 1 to 255, the range of a port number and of a
 * sequence byte: anything else would reach the line as another value. */
static int ParseByteNumber(const char* option, const char* text, long* out) {
  long v = 0;
  const char* p = text;
  if (*p == 0) goto bad;
  for (; *p != 0; ++p) {
    /* The range is tested before another digit is added, so v stays at 2559 or less however long
       the text is: "2550" gets through the loop and fails below, while "25500" fails here at its
       last digit. */
    if (*p < '0' || *p > '9' || v > 255) goto bad;
    v = v * 10 + (*p - '0');
  }
  if (v < 1 || v > 255) goto bad;
  *out = v;
  return 1;
bad:
  fprintf(stderr, "kelvora-send: %s must be a number from 1 to 255, not \"%s\"\n", option, text);
  return 0;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Writes the command bytes into out (size bytes); 0 when malformed. */
static int ParseCommand(const char* text, int hex, char* out, size_t size) {
  size_t n = 0;
  while (*text != 0) {
    int byte;
    if (hex) {
      int hi = HexValue(text[0]);
      /* A wrong first digit leaves text[1] unread. An odd number of digits, as in "35c", pairs the
         last one with the terminating zero, which is no digit, and is refused. */
      int lo = hi < 0 ? -1 : HexValue(text[1]);
      if (lo < 0) return 0;
      byte = hi * 16 + lo;
      text += 2;
    } else if (text[0] == '\\' && text[1] == 't') {
      byte = '\t';
      text += 2;
    } else {
      byte = (unsigned char)*text++;
    }
    /* The text is handed on without a length, so a zero byte would cut it short. The last place is
       kept for the terminator: with size 221, the 220th byte is stored at n = 219 and a 221st is
       refused. */
    if (byte == 0 || n + 1 >= size) return 0;
    out[n++] = (char)byte;
  }
  out[n] = 0;
  return n > 0;
}

static void PrintHex(const char* label, const unsigned char* bytes, size_t n) {
  size_t i;
  printf("%s", label);
  for (i = 0; i < n; ++i) printf("%02x", bytes[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  long port = 1, seq = 45;
  int hex = 0, i;
  const char* command = NULL;
  char text[MAX_COMMAND + 1];
  char data[256];
  char status[256];
  int32_t handle, result;

  /* The walk stops at the first argument it cannot place: an unknown option, a second COMMAND, or
     --port or --seq with no value after it. i then stays below argc, which the check after the
     loop takes for bad arguments. */
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      if (!ParseByteNumber("--port", argv[++i], &port)) return 2;
    } else if (strcmp(argv[i], "--seq") == 0 && i + 1 < argc) {
      if (!ParseByteNumber("--seq", argv[++i], &seq)) return 2;
    } else if (strcmp(argv[i], "--hex") == 0) {
      hex = 1;
    } else if (command == NULL && argv[i][0] != '-') {
      command = argv[i];
    } else {
      break;
    }
  }
  if (i < argc || command == NULL) {
    Usage(stderr);
    return 2;
  }
  /* Read after the loop, so that --hex counts wherever it stands, even after COMMAND. */
  if (!ParseCommand(command, hex, text, sizeof text)) {
    fprintf(stderr, "kelvora-send: the command is empty, malformed, longer than %d bytes or holds a zero byte\n",
            MAX_COMMAND);
    return 2;
  }

  /* The reply's data is measured with strlen below, so the buffer must hold a zero even if little
     is written to it. */
  memset(data, 0, sizeof data);
  memset(status, 0, sizeof status);
  handle = InitComm((int32_t)port);
  if (handle == 0) return 3;
  result = WriteCommand(handle, (int32_t)seq, text, data, status);
  CloseComm(handle);

  printf("result %d\n", (int)result);
  if (result == 0) {
    PrintHex("data ", (const unsigned char*)data, strlen(data));
    /* Printed by count, as a zero among the six bytes would end a strlen. */
    PrintHex("status ", (const unsigned char*)status, 6);
  }
  return result == 0 ? 0 : 1;
}
