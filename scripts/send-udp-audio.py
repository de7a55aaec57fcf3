#!/usr/bin/env python3
"""Sends audio to a UDP port in real time, as gqrx and other SDR programs stream it: signed 16-bit
little-endian mono, 48 kHz unless told otherwise, in datagrams of 1024 samples. For trying
`zantik-decode --udp` and the window's File > Listen... without a radio.

    scripts/send-udp-audio.py pass.wav 7355            # a WAV file (16-bit mono)
    zantik-cw-synth | scripts/send-udp-audio.py - 7355 # raw PCM from standard input
"""
import argparse
import socket
import sys
import time
import wave

SAMPLES_PER_DATAGRAM = 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("audio", help="a 16-bit mono WAV file, or - for raw s16le on stdin")
    parser.add_argument("port", type=int, nargs="?", default=7355)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--rate", type=int, default=48000, help="of raw input (default 48000)")
    parser.add_argument("--speed", type=float, default=1.0, help="times real time (default 1)")
    args = parser.parse_args()

    if args.audio == "-":
        pcm, rate = sys.stdin.buffer.read(), args.rate
    else:
        with wave.open(args.audio, "rb") as wav:
            if wav.getsampwidth() != 2 or wav.getnchannels() != 1:
                sys.exit(f"{args.audio}: not 16-bit mono")
            pcm, rate = wav.readframes(wav.getnframes()), wav.getframerate()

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
    main()
