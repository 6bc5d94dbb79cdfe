import android.graphics.Bitmap;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceGroupInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_FaceInfo;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_NativeJni;
import com.orvanex.vantorilystudio.jni.drumvale.Kelvory_PersonGroupInfo;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.DataInputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.imageio.ImageIO;

/**
 * groupshot: merges a burst of group photos into one in which every person
 * has their best face, through the same native calls the camera app makes.
 *
 *   groupshot INPUT.jpg... -o OUTPUT.jpg [--choose PERSON=FRAME]... [--thumbs DIR] [--score]
 *             [--reference FILE]
 *
 * Persons are formed from the faces of the reference frame, so a person the
 * detector misses there cannot be helped: unless --reference names one, the
 * reference is the frame in which the detector found the most faces, ties
 * broken by the burst scoring service's score. Frames are numbered in the
 * order given, from 0.
 */
public final class Groupshot {
  private static final int DISPLAY_WIDTH = 1280;
  private static final int THUMB_WIDTH = 160;

  static final class Options {
    final List<String> inputs = new ArrayList<>();
    String output;
    final Map<Integer, Integer> choose = new LinkedHashMap<>();
    String thumbs;
    boolean score;
    String reference;
  }

  static final class Failure extends Exception {
    private static final long serialVersionUID = 1L;
    final int code;

    Failure(int code, String message) {
      super(message);
      this.code = code;
    }
  }

  public static void main(String[] args) {
    try {
      run(parse(args));
    } catch (Failure f) {
      System.err.println("groupshot: " + f.getMessage());
      System.exit(f.code);
    }
  }

  static Options parse(String[] args) throws Failure {
    Options o = new Options();
    for (int i = 0; i < args.length; i++) {
      String a = args[i];
      if (a.equals("-o") && i + 1 < args.length) {
        o.output = args[++i];
      } else if (a.equals("--choose") && i + 1 < args.length) {
        String[] pf = args[++i].split("=");
        try {
          o.choose.put(Integer.parseInt(pf[0]), Integer.parseInt(pf[1]));
        } catch (RuntimeException e) {
          throw new Failure(2, "--choose takes PERSON=FRAME, got " + args[i]);
        }
      } else if (a.equals("--thumbs") && i + 1 < args.length) {
        o.thumbs = args[++i];
      } else if (a.equals("--reference") && i + 1 < args.length) {
        o.reference = args[++i];
      } else if (a.equals("--score")) {
        o.score = true;
      } else if (a.startsWith("-")) {
        throw new Failure(2, "unknown option " + a + "\nusage: groupshot INPUT.jpg... -o OUTPUT.jpg"
            + " [--choose PERSON=FRAME]... [--thumbs DIR] [--score] [--reference FILE]");
      } else {
        o.inputs.add(a);
      }
    }
    if (o.inputs.isEmpty() || o.output == null) {
      throw new Failure(2, "usage: groupshot INPUT.jpg... -o OUTPUT.jpg [--choose PERSON=FRAME]... [--thumbs DIR] [--score]"
          + " [--reference FILE]");
    }
    if (o.inputs.size() > 5) {
      System.err.println("groupshot: using the first 5 of " + o.inputs.size() + " frames");
      o.inputs.subList(5, o.inputs.size()).clear();
    }
    return o;
  }

  /** Width and height from a JPEG's frame header; fails for anything else. */
  static int[] jpegSize(String path) throws Failure {
    File f = new File(path);
    if (!f.isFile()) {
      throw new Failure(3, "no such file: " + path);
    }
    try (DataInputStream in = new DataInputStream(new FileInputStream(f))) {
      if (in.readUnsignedShort() != 0xFFD8) {
        throw new Failure(3, "not a JPEG file: " + path);
      }
      while (true) {
        int marker = in.readUnsignedShort();
        if ((marker & 0xFF00) != 0xFF00) {
          throw new Failure(3, "not a JPEG file: " + path);
        }
        int len = in.readUnsignedShort();
        if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
          in.readUnsignedByte();
          int h = in.readUnsignedShort();
          int w = in.readUnsignedShort();
          return new int[] {w, h};
        }
        in.skipBytes(len - 2);
      }
    } catch (IOException e) {
      throw new Failure(3, "not a JPEG file: " + path);
    }
  }

  static void run(Options o) throws Failure {
    int[] size = null;
    for (String p : o.inputs) {
      int[] s = jpegSize(p);
      if (size == null) {
        size = s;
      } else if (s[0] != size[0] || s[1] != size[1]) {
        throw new Failure(2, "frames of different sizes: " + p + " is " + s[0] + "x" + s[1] + ", the first is "
            + size[0] + "x" + size[1]);
      }
    }
    System.loadLibrary("drumvale");
    String[] paths = o.inputs.toArray(new String[0]);
    int given = o.reference == null ? -1 : inputIndex(paths, o.reference);
    int[] scores = null;
    if (o.score) {
      scores = scoreFrames(paths);
      if (scores != null) {
        for (int i = 0; i < paths.length; i++) {
          System.out.println("score " + paths[i] + " " + scores[i]);
        }
      }
    }
    Kelvory_NativeJni j = new Kelvory_NativeJni();
    j.setListener((what, arg1, arg2, obj) -> {
      if (what == Kelvory_NativeJni.MSG_PROGRESS) {
        progress(arg1);
      }
    });
    int handle = j.native_Init(size[0], size[1], DISPLAY_WIDTH, THUMB_WIDTH, paths.length, 0, null, 0, null, null, 0,
        false, null);
    if (handle == 0) {
      throw new Failure(4, "the merge service could not start");
    }
    try {
      int rc = j.native_SetImagePaths(handle, paths);
      if (rc != 0) {
        throw new Failure(rc, "the frames could not be read (code " + rc + ")");
      }
      int ref = chooseReference(paths, j.native_GetFrameFaceCounts(handle), given, scores);
      if (ref != 0) {
        rc = j.native_SetReferenceFrame(handle, ref);
        if (rc != 0) {
          throw new Failure(4, "the reference frame could not be set (code " + rc + ")");
        }
      }
      // The service numbers the frames from the reference on: order[k] is
      // the input index of its frame k.
      int[] order = new int[paths.length];
      order[0] = ref;
      for (int i = 0, k = 1; i < paths.length; i++) {
        if (i != ref) {
          order[k++] = i;
        }
      }
      progress(0);
      Kelvory_PersonGroupInfo groups = j.native_Process(handle);
      progress(100);
      System.err.println();
      if (groups == null || groups.mFaceGroups == null || groups.mFaceGroups.length == 0) {
        throw new Failure(5, "no face found in the burst");
      }
      int persons = groups.mFaceGroups.length;
      int[] who = new int[persons];
      int[] pick = new int[persons];
      for (int p = 0; p < persons; p++) {
        Kelvory_FaceGroupInfo g = groups.mFaceGroups[p];
        who[p] = p;
        pick[p] = Math.max(0, g.mSelected);
        Integer want = o.choose.get(p);
        if (want != null) {
          int found = -1;
          for (int c = 0; c < g.mFaces.length; c++) {
            if (inputOf(order, g.mFaces[c].mFrameIndex) == want) {
              found = c;
            }
          }
          if (found < 0) {
            throw new Failure(2, "person " + p + " has no candidate face in frame " + want);
          }
          pick[p] = found;
        }
        System.out.println("person " + p + ": " + g.mFaces.length + " candidate(s), using frame "
            + inputOf(order, g.mFaces[pick[p]].mFrameIndex));
      }
      if (o.thumbs != null) {
        writeThumbs(groups, order, new File(o.thumbs));
      }
      Kelvory_NativeJni.OutBitmap out = new Kelvory_NativeJni.OutBitmap();
      rc = j.native_ApplyMultiMerge(handle, who, pick, out);
      if (rc != 0) {
        throw new Failure(rc, "the merge failed with code " + rc);
      }
      File target = new File(o.output);
      target.delete();
      j.native_SaveResultImage(handle, target.getPath(), null);
      if (!target.isFile() || target.length() == 0) {
        throw new Failure(4, "the result could not be written to " + o.output);
      }
      if (o.thumbs != null) {
        writeContactSheet(new File(paths[ref]), target, new File(o.thumbs, "before_after.png"));
      }
      System.out.println("merged photo written to " + target.getPath());
    } finally {
      j.native_UnInit(handle);
    }
  }

  /** The input index of the service's frame k (k itself when out of range). */
  static int inputOf(int[] order, int k) {
    return k >= 0 && k < order.length ? order[k] : k;
  }

  /** The index of the input frame that names the same file as path. */
  static int inputIndex(String[] paths, String path) throws Failure {
    try {
      String want = new File(path).getCanonicalPath();
      for (int i = 0; i < paths.length; i++) {
        if (new File(paths[i]).getCanonicalPath().equals(want)) {
          return i;
        }
      }
    } catch (IOException e) {
      // Falls through to the refusal below.
    }
    throw new Failure(2, "--reference " + path + " is not one of the input frames");
  }

  /** The scoring service's score of every frame, or null (and a line) when it fails. */
  static int[] scoreFrames(String[] paths) {
    Kelvory_NativeJni.ImagesScore scores = new Kelvory_NativeJni.ImagesScore();
    int rc = Kelvory_NativeJni.native_ImageScore(paths, scores);
    if (rc != 0 || scores.mScores == null || scores.mScores.length != paths.length) {
      System.err.println("groupshot: scoring failed with code " + rc);
      return null;
    }
    return scores.mScores;
  }

  /**
   * The reference frame: the one --reference names, else the frame with the
   * most faces, ties broken by the highest score, then by the input order.
   * The scores are taken only when there is a tie (scoring decodes and
   * searches every frame again, at 640 x 480). Says which and why.
   */
  static int chooseReference(String[] paths, int[] counts, int given, int[] scores) {
    if (given >= 0) {
      System.out.println("reference frame " + given + " (" + paths[given] + "): as --reference asks");
      return given;
    }
    if (counts == null || counts.length != paths.length) {
      System.out.println("reference frame 0 (" + paths[0] + "): the first, face counts unavailable");
      return 0;
    }
    int most = 0;
    for (int c : counts) {
      most = Math.max(most, c);
    }
    List<Integer> tied = new ArrayList<>();
    for (int i = 0; i < counts.length; i++) {
      if (counts[i] == most) {
        tied.add(i);
      }
    }
    int ref = tied.get(0);
    String why = "the most faces (" + most + ")";
    if (tied.size() > 1) {
      if (scores == null) {
        scores = scoreFrames(paths);
      }
      if (scores != null) {
        for (int i : tied) {
          if (scores[i] > scores[ref]) {
            ref = i;
          }
        }
        why = most + " faces like " + (tied.size() - 1) + " other frame(s), the highest score (" + scores[ref] + ")";
      } else {
        why = most + " faces like " + (tied.size() - 1) + " other frame(s), the first of them";
      }
    }
    StringBuilder all = new StringBuilder();
    for (int i = 0; i < counts.length; i++) {
      all.append(i == 0 ? "" : ", ").append(counts[i]);
    }
    System.out.println("reference frame " + ref + " (" + paths[ref] + "): " + why + "; faces per frame: " + all);
    return ref;
  }

  static void progress(int percent) {
    int done = Math.max(0, Math.min(100, percent)) / 5;
    StringBuilder b = new StringBuilder("\rprocessing [");
    for (int i = 0; i < 20; i++) {
      b.append(i < done ? '#' : '.');
    }
    b.append("] ").append(percent).append('%');
    System.err.print(b);
    System.err.flush();
  }

  static BufferedImage toImage(Bitmap bmp) {
    BufferedImage img = new BufferedImage(bmp.getWidth(), bmp.getHeight(), BufferedImage.TYPE_INT_ARGB);
    for (int y = 0; y < bmp.getHeight(); y++) {
      for (int x = 0; x < bmp.getWidth(); x++) {
        img.setRGB(x, y, bmp.getPixel(x, y));
      }
    }
    return img;
  }

  static void writeThumbs(Kelvory_PersonGroupInfo groups, int[] order, File dir) throws Failure {
    dir.mkdirs();
    try {
      for (int p = 0; p < groups.mFaceGroups.length; p++) {
        Kelvory_FaceGroupInfo g = groups.mFaceGroups[p];
        for (int c = 0; c < g.mFaces.length; c++) {
          Kelvory_FaceInfo f = g.mFaces[c];
          if (f.mThumb != null) {
            ImageIO.write(toImage(f.mThumb), "png",
                new File(dir, "person" + p + "_frame" + inputOf(order, f.mFrameIndex) + ".png"));
          }
        }
      }
    } catch (IOException e) {
      throw new Failure(4, "thumbnails could not be written to " + dir);
    }
  }

  static void writeContactSheet(File before, File after, File sheet) throws Failure {
    try {
      BufferedImage a = ImageIO.read(before);
      BufferedImage b = ImageIO.read(after);
      if (a == null || b == null) {
        return;
      }
      int w = 960;
      int h = a.getHeight() * w / a.getWidth();
      BufferedImage out = new BufferedImage(2 * w, h, BufferedImage.TYPE_INT_RGB);
      Graphics2D g = out.createGraphics();
      g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
      g.drawImage(a, 0, 0, w, h, null);
      g.drawImage(b, w, 0, w, h, null);
      g.dispose();
      ImageIO.write(out, "png", sheet);
    } catch (IOException e) {
      throw new Failure(4, "contact sheet could not be written to " + sheet);
    }
  }
}
