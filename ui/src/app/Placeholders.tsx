/** Stands in for a view that a later version fills. */
export function Placeholder({ title }: { title: string }) {
  return (
    <section className="flex flex-1 flex-col gap-2 overflow-y-auto p-6" data-placeholder={title}>
      <h1 className="text-xl font-semibold text-(--slate)">{title}</h1>
      <p className="text-sm text-muted-foreground">Coming soon.</p>
    </section>
  );
}
