#!/usr/bin/python3
"""Takes two seconds of samples through gr-osmosdr's SDR-IP source (the code
gqrx and other GNU Radio programs use) and reports the strongest tone.

    osmosdr_capture.py [--device sdr-ip=127.0.0.1:50000] [--rate HZ] [--freq HZ]

Prints what gr-osmosdr says while it connects, the sample rate it adopted
from the reply, the number of samples in two seconds, the strongest line of
their spectrum, the next strongest away from it (in dB below) and the RMS
amplitude (full scale 1). Needs gr-osmosdr, gnuradio and python3-numpy.
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import osmosdr
from gnuradio import blocks, gr


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--device", default="sdr-ip=127.0.0.1:50000")
    ap.add_argument("--rate", type=float, default=192000)
    ap.add_argument("--freq", type=float, default=7.1e6)
    args = ap.parse_args()
    top = gr.top_block()
    source = osmosdr.source(args.device)
    source.set_sample_rate(args.rate)
    source.set_center_freq(args.freq)
    rate = source.get_sample_rate()
    print("sample rate: %.0f, centre: %.0f" % (rate, source.get_center_freq()), flush=True)
    sink = blocks.vector_sink_c()
    top.connect(source, sink)
    top.start()
    time.sleep(2.0)
    x = np.array(sink.data(), dtype=np.complex64)
    print("samples in 2 s: %d" % len(x), flush=True)
    if len(x) < 1024:
        os._exit(1)
    x = x[len(x) // 2:]
    spectrum = np.abs(np.fft.fftshift(np.fft.fft(x * np.hanning(len(x)))))
    freqs = np.fft.fftshift(np.fft.fftfreq(len(x), 1 / rate))
    peak = int(np.argmax(spectrum))
    away = np.where(np.abs(freqs - freqs[peak]) > 200, spectrum, 0)
    other = int(np.argmax(away))
    print("strongest line: %.1f Hz; next, away from it: %.1f Hz at %.1f dB; RMS %.4f" % (
        freqs[peak], freqs[other], 20 * math.log10(spectrum[other] / spectrum[peak]),
        float(np.sqrt(np.mean(np.abs(x) ** 2)))), flush=True)
    # The source blocks in recvfrom once the stream has stopped, so the flow
    # graph is left running and the process ends here.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
