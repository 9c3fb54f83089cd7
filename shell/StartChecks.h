// What the program checks before it starts its lines: the command line (--help, --version) and
// the settings files (unknown keys, faulty line lists, an SdpAudioList the media engine cannot
// serve).
#pragma once

// Handles the command line: -1 to start, else the status to end with at once (0 after --help or
// --version, 2 after an unknown argument, with the usage on stderr).
int CommandLineAction(int argc, char** argv);

// Reports every settings mistake of HbTelRun.cfg and SipCfg.ini in the current folder (log and
// stderr, each with its file and line) and keeps only the usable SdpAudioList entries in
// SipCfg(). False when no SdpAudioList entry is usable: no call could have audio.
bool CheckSettingsFiles();
