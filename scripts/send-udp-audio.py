#!/usr/bin/env python3
"""Sends audio to a UDP port in real time, as gqrx and other SDR programs stream it: signed 16-bit
little-endian mono, 48 kHz unless told otherwise, in datagrams of 1024 samples. For trying
`zantik-decode --udp` and the window's File > Listen... without a radio.

    scripts/send-udp-audio.py pass.wav 7355            # a WAV file (16-bit mono)
    scripts/send-udp-audio.py pass.raw 7355 --rate 8000  # raw PCM from a file
    zantik-cw-synth | scripts/send-udp-audio.py - 7355 # raw PCM from standard input

A file that is not a WAV is sent as raw signed 16-bit little-endian mono at --rate.
"""
import argparse
import socket
import sys
import time
import wave

SAMPLES_PER_DATAGRAM = 1024


def read_audio(path, raw_rate):
    """The samples of a WAV file and its rate; any other file is raw s16le at raw_rate."""
    try:
        with wave.open(path, "rb") as wav:
            if wav.getsampwidth() != 2 or wav.getnchannels() != 1:
                sys.exit(f"{path}: a WAV file, but not 16-bit mono")
            return wav.readframes(wav.getnframes()), wav.getframerate()
    except (wave.Error, EOFError):
        with open(path, "rb") as raw:
            print(f"{path}: not a WAV file; sending it as raw 16-bit mono at {raw_rate} Hz",
                  file=sys.stderr)
            return raw.read(), raw_rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("audio", help="a 16-bit mono WAV file, a raw s16le file, or - for stdin")
    parser.add_argument("port", type=int, nargs="?", default=7355)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--rate", type=int, default=48000, help="of raw input (default 48000)")
    parser.add_argument("--speed", type=float, default=1.0, help="times real time (default 1)")
    args = parser.parse_args()

    if args.audio == "-":
        pcm, rate = sys.stdin.buffer.read(), args.rate
    else:
        try:
            pcm, rate = read_audio(args.audio, args.rate)
        except OSError as error:
            sys.exit(f"{args.audio}: {error.strerror or error}")

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    step = SAMPLES_PER_DATAGRAM * 2
    start = time.monotonic()
    for n, at in enumerate(range(0, len(pcm), step)):
        due = start + n * SAMPLES_PER_DATAGRAM / rate / args.speed
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        sock.sendto(pcm[at:at + step], (args.host, args.port))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
