import { useEffect, useState } from "react";

/*
 * WebKitGTK hands a media element's address straight to GStreamer, which has no source for the
 * shell's own scheme (app://), so a video of the application's origin never loads there. Such a
 * file is fetched once through the origin and played from a blob: address, released with the
 * element. Pages served over http(s) or from files play their addresses as they are.
 */
const PLAYABLE_PROTOCOLS = new Set(["http:", "https:", "file:", "blob:", "data:"]);

function needsBlob(src: string): boolean {
  const url = new URL(src, window.location.href);
  return !PLAYABLE_PROTOCOLS.has(url.protocol);
}

/** The address to give a media element for `src`; undefined while the file is still loading. */
export function usePlayableSource(src: string): string | undefined {
  const [playable, setPlayable] = useState(() => (needsBlob(src) ? undefined : src));

  useEffect(() => {
    if (!needsBlob(src)) {
      setPlayable(src);
      return;
    }
    let live = true;
    let objectUrl: string | undefined;
    fetch(src)
      .then((response) => {
        if (!response.ok) throw new Error(`${src}: ${response.status}`);
        return response.blob();
      })
      .then((blob) => {
        if (!live) return;
        objectUrl = URL.createObjectURL(blob);
        setPlayable(objectUrl);
      })
      .catch(() => {
        // The element gets the address itself and reports the failure as media do.
        if (live) setPlayable(src);
      });
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [src]);

  return playable;
}
