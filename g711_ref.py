import sys,warnings
warnings.simplefilter('ignore')
import audioop,struct
pcm=struct.pack('<65536h',*range(-32768,32768))
b=bytes(range(256))
sys.stdout.buffer.write(audioop.lin2ulaw(pcm,2)+audioop.lin2alaw(pcm,2)+audioop.ulaw2lin(b,2)+audioop.alaw2lin(b,2))
