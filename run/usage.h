// The short usage that `brimet --help` prints.
#pragma once

namespace brimet::run {

inline constexpr const char* kUsage =
    "Usage: brimet [--quiet] CONFIG\n"
    "       brimet --help | --version\n"
    "\n"
    "--quiet: when the inbox holds no upload (and none waits from a stopped run), end with\n"
    "status 2 without a word on the screen or in the log (for cron and timers).\n"
    "\n"
    "Processes every *.zip upload in the current directory: lists it, checks for FILE_ID.DIZ,\n"
    "optionally scans it and sets its ZIP comment, appends its description to the file list\n"
    "and moves it to the upload directory (or, when a check fails, to the failed directory).\n"
    "\n"
    "CONFIG is found in the current directory or along PATH; its 18 lines, in order:\n"
    "   1 file list                       10 description column (0: 34)\n"
    "   2 upload directory                11 listing date: T today's, else archive's\n"
    "   3 failed-archives directory       12 virus scan Y/N\n"
    "   4 archiver directory              13 scanner directory (holds SCAN.EXE)\n"
    "   5 archiver style (2 / other)      14 scanner options\n"
    "   6 work directory or NONE          15 ZIP comment Y/N\n"
    "   7 size column (0: 14)             16 comment file\n"
    "   8 date column (0: 24)             17 run log Y/N\n"
    "   9 continuation column (0: none)   18 log file\n"
    "\n"
    "After line 18, a [brimet] section may hold FILE BASE, DUPLICATES, DESCRIPTION FILES,\n"
    "TEST ARCHIVES, SCAN LIMIT, LOCK WAIT, PUBLISHED MODE, CLAIM DIRECTORY and UPLOAD TYPES.\n"
    "\n"
    "Environment: BRIMET_DRIVES (drive letters, e.g. C=/;D=/srv/cdrom), PATH,\n"
    "BRIMET_CLAIM_DIR (the private directory), BRIMET_SETTLE (seconds an upload rests when\n"
    "no lease can be had), STATE_DIRECTORY, BRIMET_UNZIP_LIMIT (bytes PKUNZIP.EXE may extract\n"
    "in one call), BRIMET_SCAN_DB (signature directory for SCAN.EXE), BRIMET_CLAMD_CONF.\n"
    "\n"
    "Exit status: 0 the run completed; 1 no argument, an unknown option or a bad setting;\n"
    "2 no ZIP files; 3 another run holds the board; 4 the virus scanner cannot scan;\n"
    "5 bad file list (or it could not take a description); 6 a command line too long;\n"
    "7 no archiver directory, or no PKUNZIP.EXE (with the comment on, no PKZIP.EXE) in it;\n"
    "8 upload directory invalid or full; 9 failed-archives directory invalid or full;\n"
    "10 SCAN.EXE not found; 11 comment file not found; 12 temporary or private directory;\n"
    "13 PKUNZIP out of memory or space; 25 and more: the file error that stopped the run\n"
    "log. Every fatal end says on standard error which line, which value and why; every\n"
    "upload not published, why; every run, its sum. See man brimet.\n";

}  // namespace brimet::run
