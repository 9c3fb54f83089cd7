"""The harness of the e2e tests: the program started in a work folder with its settings and
waited for, SIP and RTP peers, loopback captures, free ports, work folders, waits with a
deadline, and the result codes (ok/FAIL/SKIP 77). Every e2e script uses it; shell scripts
through harness.sh. netns_run.sh (the launcher of every e2e test) puts this folder's parent on
PYTHONPATH."""
from .result import CI, SKIP, check, fail, need, need_numpy, skip  # noqa: F401
from .ports import closed_by_peer, connect_when_listening, free_port, free_port_pair, free_tcp_port, free_udp_port, port_free  # noqa: F401
from .work import end, keep_work, remove, workdir  # noqa: F401
from .wait import wait_until  # noqa: F401
from .capture import Capture  # noqa: F401
from .program import Program, copy_program, finish, log_text, sip_lines_of, talk_flow  # noqa: F401
from .sip import SipMsg, SipPeer, rand_token, sipsak_message  # noqa: F401
from .rtp import (PEER_IP, SELF_IP, Peer, RtpPeer, Stranger, rfc2833, rtp_packet, rtp_parse,  # noqa: F401
                  tshark_summary, write_pcap)
from .audio import (best_correlation, best_frame_correlation, decode, encode, fft, frame_energies,  # noqa: F401
                    frames_of, g711_decode, g711_encode, read_wav, samples, segment_correlations,
                    spectrum_at, test_signal, tone, tone_share, wav_samples)
from .media import Driver  # noqa: F401
