import android.graphics.Bitmap;

/**
 * Drives _GetBitmapFromMBitmap and ReturnBitmap from a real JVM: every
 * bitmap layout, padded rows, a picture converted from YUV, and the failure
 * paths. Exits 1 on the first mismatch.
 */
public final class PlatformBitmapCheck {
  /** Stand-in for the application's result holder. */
  static final class OutBitmap {
    Bitmap mBitmap;
  }

  /** An object without the field. */
  static final class NoField {}

  static final int RGBA8888 = 0x37001777;
  static final int RGB565 = 0x15000454;
  static final int NV21 = 0x70000002;
  static final int I420 = 0x50000811;

  static native Bitmap nativeGetBitmap(int format, int width, int height, int pitchPad);

  static native int[] nativeExpected(int format, int width, int height);

  static native int nativeReturnBitmap(Object out, int format, int width, int height);

  static int failures = 0;

  static void check(boolean ok, String what) {
    if (!ok) {
      System.out.println("FAIL: " + what);
      failures++;
    }
  }

  static void comparePixels(Bitmap b, int format, int w, int h, String what) {
    int[] expected = nativeExpected(format, w, h);
    check(b != null, what + ": bitmap made");
    if (b == null) {
      return;
    }
    check(b.getWidth() == w && b.getHeight() == h, what + ": size");
    check(b.getConfig() == (format == RGB565 ? Bitmap.Config.RGB_565 : Bitmap.Config.ARGB_8888), what + ": config");
    int bad = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        if (b.getPixel(x, y) != expected[y * w + x]) {
          bad++;
        }
      }
    }
    check(bad == 0, what + ": " + bad + " pixels differ");
  }

  public static void main(String[] args) {
    System.loadLibrary("platform_bitmap_jni");
    int[][] cases = {
      {RGBA8888, 7, 5, 0}, {RGBA8888, 7, 5, 12}, {RGB565, 9, 4, 0}, {RGB565, 9, 4, 6},
      {NV21, 16, 10, 0}, {I420, 15, 9, 0}, {RGBA8888, 1, 1, 0}
    };
    for (int[] c : cases) {
      String what = String.format("format %x %dx%d pad %d", c[0], c[1], c[2], c[3]);
      comparePixels(nativeGetBitmap(c[0], c[1], c[2], c[3]), c[0], c[1], c[2], what);
    }
    OutBitmap out = new OutBitmap();
    check(nativeReturnBitmap(out, RGBA8888, 6, 4) == 0, "ReturnBitmap result");
    comparePixels(out.mBitmap, RGBA8888, 6, 4, "ReturnBitmap picture");
    OutBitmap thumb = new OutBitmap();
    check(nativeReturnBitmap(thumb, RGB565, 5, 5) == 0, "ReturnBitmap 565");
    comparePixels(thumb.mBitmap, RGB565, 5, 5, "ReturnBitmap 565 picture");
    check(nativeReturnBitmap(null, RGBA8888, 6, 4) == 2, "ReturnBitmap null object");
    check(nativeReturnBitmap(new NoField(), RGBA8888, 6, 4) == 0x1003, "ReturnBitmap without the field");
    OutBitmap bad = new OutBitmap();
    check(nativeReturnBitmap(bad, 0x1234, 6, 4) != 0 && bad.mBitmap == null, "ReturnBitmap bad layout");
    check(nativeGetBitmap(0x1234, 6, 4, 0) == null, "unknown layout gives null");
    check(nativeGetBitmap(RGBA8888, 0, 4, 0) == null, "empty picture gives null");
    if (failures > 0) {
      System.out.println(failures + " failures");
      System.exit(1);
    }
    System.out.println("PlatformBitmapCheck OK");
  }
}
