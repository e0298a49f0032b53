"""Speed of a video sweep, the command's against the Python package's, run by
hand (not a test):

  PYTHONPATH=build/python:build/python/tests /usr/bin/python3 python/bench/video_sweep.py build/tools/dravelon

On one MJPG video of realistic two-eye frames of 1280 x 960 (written here,
or --video for another), all in one run, the repetitions of the two sides
of each comparison taken in turn, the fastest of --repeat runs each:
1. `dravelon sweep VIDEO` on every core against dravelon.sweep(VIDEO) on
   local threads, the pupils located (and tracked) and the quality
   components measured in both;
2. `dravelon sweep VIDEO --jobs 1` against build/bench/dravelon_video_sweep_baseline
   (--baseline): a plain decode of the video on one thread with the same
   reader plus the judging of its frames as a sweep judges them (located,
   tracked, the quality components measured), frame by frame: what one
   thread must at most take for both; and the two in one loop, each frame
   judged as it is decoded, with no output.
Seconds, and the ratios the targets are about."""

import argparse
import os
import subprocess
import tempfile
import time
import warnings

import dravelon
import dravelon_synthetic

EYES = [(400, 480, 40), (880, 470, 38)]
BLURS = (0.0, 0.8, 1.5, 2.5, 4.0, 6.0, 0.0, 3.0)


def fastest_in_turn(functions, repeat):
    """The fastest time of each function, the functions run one after the
    other in every repetition, so that a change in the machine's load falls
    on all of them."""
    times = [[] for _ in functions]
    for _ in range(repeat):
        for function, taken in zip(functions, times):
            start = time.perf_counter()
            function()
            taken.append(time.perf_counter() - start)
    return [min(taken) for taken in times]


def command_sweep(command, video, *options):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([command, "sweep", video, *options, "--results", os.path.join(folder, "r.csv")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def baseline(program, video):
    """(decode seconds, judging seconds, both in one loop) of one baseline run."""
    output = subprocess.run([program, video, "1"], check=True, capture_output=True, text=True).stdout.split()
    return float(output[1]), float(output[2]), float(output[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", help="the dravelon command of the same build")
    parser.add_argument("--video", help="an MJPG video to sweep; by default one is written")
    parser.add_argument("--frames", type=int, default=3000, help="frames of the written video")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--baseline", help="the baseline program of the same build (by default "
                        "bench/dravelon_video_sweep_baseline beside the command's folder)")
    arguments = parser.parse_args()
    # The bench's video is MJPG on purpose.
    warnings.simplefilter("ignore", dravelon.LossyVideoWarning)
    program = arguments.baseline or os.path.join(os.path.dirname(os.path.abspath(arguments.command)), os.pardir,
                                                 "bench", "dravelon_video_sweep_baseline")
    with tempfile.TemporaryDirectory(prefix="dravelon-bench-") as folder:
        video = arguments.video
        if video is None:
            video = os.path.join(folder, "clip.avi")
            drawn = [dravelon_synthetic.make_eye_frame(EYES, blur_sigma=blur, seed=i) for i, blur in enumerate(BLURS)]
            dravelon_synthetic.write_video(video, [drawn[i % len(drawn)] for i in range(arguments.frames)], 25.0)
        frames = sum(1 for _ in dravelon.frames(video))
        print(f"{video}: {frames} frames, {os.cpu_count()} cores")
        command_all, python_all = fastest_in_turn([lambda: command_sweep(arguments.command, video),
                                                   lambda: dravelon.sweep(video)], arguments.repeat)
        print(f"1. every core: command {command_all:.2f} s, dravelon.sweep {python_all:.2f} s "
              f"(command / Python {command_all / python_all:.2f}; target at most 1)")
        parts = []
        command_one, _ = fastest_in_turn([lambda: command_sweep(arguments.command, video, "--jobs", "1"),
                                          lambda: parts.append(baseline(program, video))], arguments.repeat)
        decoding = min(part[0] for part in parts)
        judged = min(part[1] for part in parts)
        together = min(part[2] for part in parts)
        print(f"2. one thread: command --jobs 1 {command_one:.2f} s, decode {decoding:.2f} s + judging "
              f"{judged:.2f} s = {decoding + judged:.2f} s (command / both {command_one / (decoding + judged):.2f}; "
              f"target at most 1); both in one loop {together:.2f} s (command / loop {command_one / together:.2f})")


if __name__ == "__main__":
    main()
