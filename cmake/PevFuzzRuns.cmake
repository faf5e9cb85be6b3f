# Inputs each libFuzzer target tries in a CTest fuzz run (libFuzzer's -runs).
# A run bounded by its inputs explores as much on a loaded machine as on a
# quiet one. Each number is
# what the target tries in 10 s of CPU time (20 s for raw PCM) under the
# sanitizer build (build/ci), start-up and the committed inputs included:
# measured by running it from its corpus and seed 1 for 10 s (20 s) pinned
# to one core of the development machine and dividing the inputs it tried
# by the CPU time it had (the machine was loaded, so CPU time, not wall
# time). So the 28 runs take about 300 CPU seconds, about 2.5 minutes of
# CI on 2 cores. A number must lie above the count of the target's committed
# inputs (corpus and regressions), which libFuzzer tries first whatever the
# number. A target not listed here tries PEV_FUZZ_RUNS inputs.
# Measure a new target so:
#   /usr/bin/time -f "%U %S" taskset -c 1 <fuzzer> <copy of its corpus> -seed=1 -max_total_time=10 \
#     -print_final_stats=1   (stat::number_of_executed_units / CPU seconds x 10)
#
# Inputs per CPU second as measured, then the number kept (2 significant
# figures):
set(PEV_FUZZ_RUNS_pev_align_fuzz 2000)  # 204.7 a second
set(PEV_FUZZ_RUNS_pev_api_fuzz 210)  # 21.32 a second
set(PEV_FUZZ_RUNS_pev_asrpost_files_fuzz 2100)  # 210.3 a second
set(PEV_FUZZ_RUNS_pev_asrpost_text_fuzz 740)  # 74.26 a second
set(PEV_FUZZ_RUNS_pev_coded_take_fuzz 26000)  # 2632 a second
set(PEV_FUZZ_RUNS_pev_ctc_fuzz 360)  # 35.86 a second
set(PEV_FUZZ_RUNS_pev_dict_fuzz 1800)  # 183.7 a second
set(PEV_FUZZ_RUNS_pev_dict_reader_fuzz 4800)  # 481.4 a second
set(PEV_FUZZ_RUNS_pev_driver_fuzz 10)  # 0.8489 a second; little more than its committed inputs (a mutated packet stream can take over a minute under the sanitizers)
set(PEV_FUZZ_RUNS_pev_en_pre_fuzz 1100)  # 112.2 a second
set(PEV_FUZZ_RUNS_pev_en_readers_fuzz 11000)  # 1079 a second
set(PEV_FUZZ_RUNS_pev_frontend_fuzz_conf 75)  # 7.544 a second
set(PEV_FUZZ_RUNS_pev_frontend_fuzz_pcm 44)  # 2.206 a second
set(PEV_FUZZ_RUNS_pev_mapping_fuzz 420)  # 42.17 a second
set(PEV_FUZZ_RUNS_pev_ngram_fuzz 3700)  # 365 a second
set(PEV_FUZZ_RUNS_pev_nuvex_ops_fuzz 23000)  # 2331 a second
set(PEV_FUZZ_RUNS_pev_program_wav_fuzz 520000)  # 5.185e+04 a second
set(PEV_FUZZ_RUNS_pev_recogniser_net_fuzz 1500)  # 152.3 a second
set(PEV_FUZZ_RUNS_pev_scoring_fuzz 39)  # 3.885 a second
set(PEV_FUZZ_RUNS_pev_svm_files_fuzz 4300)  # 429.7 a second
set(PEV_FUZZ_RUNS_pev_take_fuzz 49)  # 4.949 a second
set(PEV_FUZZ_RUNS_pev_weight_reader_fuzz 11000)  # 1062 a second
set(PEV_FUZZ_RUNS_pev_writers_fuzz 120)  # 12.41 a second
set(PEV_FUZZ_RUNS_pev_zh_cws_load_fuzz 4700)  # 472.8 a second
set(PEV_FUZZ_RUNS_pev_zh_pre_fuzz 1000)  # 99.75 a second
set(PEV_FUZZ_RUNS_sprevian_audio_fuzz 510)  # 50.74 a second
set(PEV_FUZZ_RUNS_sprevian_cloud_fuzz 3000)  # 296.5 a second
set(PEV_FUZZ_RUNS_sprevian_package_fuzz 1200)  # 121 a second
